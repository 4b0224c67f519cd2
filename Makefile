# The one entry point. `make test` and `make demo` do all set-up on a fresh
# Debian 12 machine.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test demo bench fuzz format clean

all: build

deps:
	@bash scripts/install-deps

configure: deps
	@cmake --preset dev >/dev/null

build: configure
	@cmake --build --preset dev -j $(JOBS)

test: build
	@bash scripts/run-tests build/dev

release: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

demo: release
	@bash scripts/demo build/release

bench: release
	@bash scripts/run-benches build/release

fuzz: deps
	@cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQM_BUILD_FUZZ=ON -DQM_BUILD_TESTS=OFF >/dev/null
	@cmake --build build/fuzz -j $(JOBS) --target qm_fuzz_all
	@bash scripts/run-fuzz build/fuzz

format:
	@git ls-files '*.cpp' '*.hpp' | xargs -r clang-format -i

clean:
	@rm -rf build
