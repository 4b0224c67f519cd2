# The one entry point. `make test` and `make demo` do all set-up on a fresh
# Debian 12 machine.
SHELL := /bin/bash
# Parallel compiles: cores and free memory both bound them (scripts/build-jobs).
DEV_JOBS = $(or $(JOBS),$(shell bash scripts/build-jobs dev))
RELEASE_JOBS = $(or $(JOBS),$(shell bash scripts/build-jobs release))

.PHONY: all deps configure build test release-configure release demo bench fuzz format clean

all: build

deps:
	@bash scripts/install-deps

configure: deps
	@cmake --preset dev >/dev/null

build: configure
	@cmake --build --preset dev -j $(DEV_JOBS)

test: build
	@bash scripts/run-tests build/dev

release-configure: deps
	@cmake --preset release >/dev/null

release: release-configure
	@cmake --build --preset release -j $(RELEASE_JOBS)

# The demo builds only the daemon and the programs it starts.
demo: release-configure
	@cmake --build --preset release -j $(RELEASE_JOBS) --target quillmere_daemon
	@bash scripts/demo build/release

bench: release
	@bash scripts/run-benches build/release

fuzz: deps
	@cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQM_BUILD_FUZZ=ON -DQM_BUILD_TESTS=OFF >/dev/null
	@cmake --build build/fuzz -j $(DEV_JOBS) --target qm_fuzz_all
	@bash scripts/run-fuzz build/fuzz

format:
	@git ls-files '*.cpp' '*.hpp' | xargs -r clang-format -i

clean:
	@rm -rf build
