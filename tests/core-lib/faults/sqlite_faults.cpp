/*
 * Puts a layer between SQLite and its default file system that counts reads, writes, syncs and
 * locks and fails the chosen ones. install_once registers the layer as the default VFS; x_open
 * then gives each file a method table whose functions ask fault_for before they forward to the
 * real file. The layer stays in place once installed, and SqliteFaults objects only reset the
 * shared fault and counters. A connection must therefore be opened after the first such object is
 * made, or it bypasses the layer.
 */
#include "core-lib/faults/sqlite_faults.hpp"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

#include "core-lib/faults/crash_point.hpp"

namespace qm::test {
namespace {

struct State {
  std::mutex mu;  // guards `fault`
  std::optional<SqliteFault> fault;
  // One counter per SqliteCall, indexed by the enum's value.
  std::array<std::atomic<int>, 4> counts{};
  std::atomic<int> injected = 0;
};
State g_state;

void reset(std::optional<SqliteFault> fault) {
  std::lock_guard lock(g_state.mu);
  g_state.fault = fault;
  for (auto& c : g_state.counts) c = 0;
  g_state.injected = 0;
}

// Counts the call; answers the failure it must give, if any.
std::optional<SqliteFailure> fault_for(SqliteCall call) {
  const int seen = ++g_state.counts[static_cast<std::size_t>(call)];
  // Reads and locks are no stopping points. This runs before the mutex is taken and before the
  // real write or sync.
  if (call == SqliteCall::Write || call == SqliteCall::Sync) crash_point::before_change();
  std::lock_guard lock(g_state.mu);
  const auto& f = g_state.fault;
  if (!f || f->call != call) return std::nullopt;
  // With nth 3, a plain fault fails the third call only; a sticky one also fails the fourth and
  // all later ones.
  if (seen == f->nth || (f->sticky && seen > f->nth)) {
    ++g_state.injected;
    return f->failure;
  }
  return std::nullopt;
}

// The VFS that was the default before ours; set in install_once before any file can be opened
// through the layer.
sqlite3_vfs* g_real = nullptr;

// Our file: the methods, then the real file's own structure.
struct FaultFile {
  // Must stay the first member: SQLite sees only a sqlite3_file pointer, and of() casts that same
  // address back to a FaultFile.
  sqlite3_file base;
  // The real file begins right behind this object, in the room that szOsFile asks SQLite to
  // allocate.
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
FaultFile* of(sqlite3_file* f) {
  return reinterpret_cast<FaultFile*>(f);
}
sqlite3_file* real_of(sqlite3_file* f) {
  return of(f)->real();
}

// Closes only the real file; the memory of both structures belongs to SQLite.
int x_close(sqlite3_file* f) {
  return real_of(f)->pMethods->xClose(real_of(f));
}
int x_read(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
  // An I/O error or a full disk is answered without touching the file, while a short read needs
  // the real read to run first.
  auto failure = fault_for(SqliteCall::Read);
  if (failure == SqliteFailure::IoError) return SQLITE_IOERR_READ;
  if (failure == SqliteFailure::Full) return SQLITE_FULL;
  int rc = real_of(f)->pMethods->xRead(real_of(f), buf, amount, offset);
  // For 4096 bytes the first 2048 stay and the other 2048 become zeroes; for 5 bytes, 2 stay and 3
  // are cleared. If the real read didn't succeed, its own code is passed on, though the fault has
  // been counted as injected.
  if (failure == SqliteFailure::ShortRead && rc == SQLITE_OK) {
    // The first half of the bytes, then the disk fails on the rest. SQLite
    // takes SQLITE_IOERR_SHORT_READ for the end of the file (its own file
    // layer reads on until then) and the zeroes for the file's contents: a
    // short read in the middle of a file is an I/O error by the time it
    // reaches SQLite.
    std::memset(static_cast<char*>(buf) + amount / 2, 0, static_cast<size_t>(amount - amount / 2));
    return SQLITE_IOERR_READ;
  }
  return rc;
}
int x_write(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
  // Nothing reaches the file when the call fails. Any failure other than a full disk becomes a
  // write error.
  if (auto failure = fault_for(SqliteCall::Write))
    return *failure == SqliteFailure::Full ? SQLITE_FULL : SQLITE_IOERR_WRITE;
  return real_of(f)->pMethods->xWrite(real_of(f), buf, amount, offset);
}
// Truncation is forwarded without being counted, so it is neither a point of failure nor a place
// to stop.
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  return real_of(f)->pMethods->xTruncate(real_of(f), size);
}
int x_sync(sqlite3_file* f, int flags) {
  if (auto failure = fault_for(SqliteCall::Sync))
    return *failure == SqliteFailure::Full ? SQLITE_FULL : SQLITE_IOERR_FSYNC;
  return real_of(f)->pMethods->xSync(real_of(f), flags);
}
int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
  return real_of(f)->pMethods->xFileSize(real_of(f), size);
}
int x_lock(sqlite3_file* f, int level) {
  // Any planned failure gives the same lock error, whatever its kind.
  if (fault_for(SqliteCall::Lock)) return SQLITE_IOERR_LOCK;
  return real_of(f)->pMethods->xLock(real_of(f), level);
}
int x_unlock(sqlite3_file* f, int level) {
  return real_of(f)->pMethods->xUnlock(real_of(f), level);
}
int x_check_reserved(sqlite3_file* f, int* out) {
  return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}
int x_file_control(sqlite3_file* f, int op, void* arg) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int x_sector_size(sqlite3_file* f) {
  return real_of(f)->pMethods->xSectorSize(real_of(f));
}
int x_device_characteristics(sqlite3_file* f) {
  return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f));
}
int x_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return real_of(f)->pMethods->xShmMap(real_of(f), page, size, extend, out);
}
// Locks on the shared memory, which SQLite uses in WAL mode, are not counted as Lock calls; only
// x_lock counts.
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) {
  real_of(f)->pMethods->xShmBarrier(real_of(f));
}
int x_shm_unmap(sqlite3_file* f, int remove) {
  return real_of(f)->pMethods->xShmUnmap(real_of(f), remove);
}
// Pages that SQLite gets through a memory map don't pass through x_read, so they don't count as
// reads.
int x_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return real_of(f)->pMethods->xFetch(real_of(f), offset, amount, out);
}
int x_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
  return real_of(f)->pMethods->xUnfetch(real_of(f), offset, p);
}

// One table per version of the real file's methods: SQLite asks for
// shared memory and memory maps only of a file whose methods offer them.
sqlite3_io_methods methods_for(int version) {
  sqlite3_io_methods m{};
  m.iVersion = version;
  m.xClose = x_close;
  m.xRead = x_read;
  m.xWrite = x_write;
  m.xTruncate = x_truncate;
  m.xSync = x_sync;
  m.xFileSize = x_file_size;
  m.xLock = x_lock;
  m.xUnlock = x_unlock;
  m.xCheckReservedLock = x_check_reserved;
  m.xFileControl = x_file_control;
  m.xSectorSize = x_sector_size;
  m.xDeviceCharacteristics = x_device_characteristics;
  // Version 2 of the methods adds shared memory and version 3 memory maps. Below these versions
  // the pointers stay null from the initialisation above.
  if (version >= 2) {
    m.xShmMap = x_shm_map;
    m.xShmLock = x_shm_lock;
    m.xShmBarrier = x_shm_barrier;
    m.xShmUnmap = x_shm_unmap;
  }
  if (version >= 3) {
    m.xFetch = x_fetch;
    m.xUnfetch = x_unfetch;
  }
  return m;
}
// Indexed by version. The tables live as long as the program, since open files point into them.
sqlite3_io_methods g_methods[4] = {methods_for(0), methods_for(1), methods_for(2), methods_for(3)};

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  FaultFile* file = of(f);
  // After an open, SQLite calls xClose whenever the methods are set, even if the open failed. So
  // ours stay null unless the real file set its own, and x_close never runs on a real file without
  // methods.
  file->base.pMethods = nullptr;
  int rc = g_real->xOpen(g_real, name, file->real(), flags, out_flags);
  if (file->real()->pMethods) {
    const int version = file->real()->pMethods->iVersion;
    // Held to the range 0 to 3: a real file of version 4 gets the table for 3, which hides
    // whatever later versions add.
    file->base.pMethods = &g_methods[version < 0 ? 0 : version > 3 ? 3 : version];
  }
  return rc;
}
int x_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return g_real->xDelete(g_real, name, sync_dir);
}
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_real->xAccess(g_real, name, flags, out);
}
int x_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return g_real->xFullPathname(g_real, name, size, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) {
  return g_real->xDlOpen(g_real, name);
}
void x_dl_error(sqlite3_vfs*, int size, char* out) {
  g_real->xDlError(g_real, size, out);
}
void (*x_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return g_real->xDlSym(g_real, handle, symbol);
}
void x_dl_close(sqlite3_vfs*, void* handle) {
  g_real->xDlClose(g_real, handle);
}
int x_randomness(sqlite3_vfs*, int size, char* out) {
  return g_real->xRandomness(g_real, size, out);
}
int x_sleep(sqlite3_vfs*, int micros) {
  return g_real->xSleep(g_real, micros);
}
int x_current_time(sqlite3_vfs*, double* out) {
  return g_real->xCurrentTime(g_real, out);
}
int x_get_last_error(sqlite3_vfs*, int size, char* out) {
  // The real VFS may leave this method null; 0 is answered then.
  return g_real->xGetLastError ? g_real->xGetLastError(g_real, size, out) : 0;
}
int x_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  return g_real->xCurrentTimeInt64(g_real, out);
}

// Registered once, as the default, and never taken away: connections keep
// pointing at it for as long as they live.
void install_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_initialize();
    // Must come before the registration below: afterwards the default would be this layer, and
    // each call would forward to itself without end.
    g_real = sqlite3_vfs_find(nullptr);
    // Static because SQLite keeps the pointer rather than a copy.
    static sqlite3_vfs vfs{};
    // Version 2 reaches as far as xCurrentTimeInt64; the system call methods of version 3 are not
    // offered.
    vfs.iVersion = 2;
    // Room for both structures in one allocation: with 8 bytes for ours and 120 for the real file,
    // SQLite sets aside 128.
    vfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + g_real->szOsFile;
    // The real limit is kept, as x_full_pathname passes the buffer on to the real VFS.
    vfs.mxPathname = g_real->mxPathname;
    vfs.zName = "qm-faults";
    vfs.xOpen = x_open;
    vfs.xDelete = x_delete;
    vfs.xAccess = x_access;
    vfs.xFullPathname = x_full_pathname;
    vfs.xDlOpen = x_dl_open;
    vfs.xDlError = x_dl_error;
    vfs.xDlSym = x_dl_sym;
    vfs.xDlClose = x_dl_close;
    vfs.xRandomness = x_randomness;
    vfs.xSleep = x_sleep;
    vfs.xCurrentTime = x_current_time;
    vfs.xGetLastError = x_get_last_error;
    vfs.xCurrentTimeInt64 = x_current_time_int64;
    // The 1 makes it the default, so connections that name no VFS go through it.
    sqlite3_vfs_register(&vfs, 1);
  });
}

}  // namespace

std::string_view name_of(SqliteCall call) {
  switch (call) {
    case SqliteCall::Read: return "read";
    case SqliteCall::Write: return "write";
    case SqliteCall::Sync: return "sync";
    case SqliteCall::Lock: return "lock";
  }
  return "?";
}

std::string_view name_of(SqliteFailure failure) {
  switch (failure) {
    case SqliteFailure::IoError: return "I/O error";
    case SqliteFailure::Full: return "disk full";
    case SqliteFailure::ShortRead: return "short read";
  }
  return "?";
}

// Without a fault the calls are only counted, which tells a test how many there are to fail.
SqliteFaults::SqliteFaults() {
  install_once();
  reset(std::nullopt);
}

SqliteFaults::SqliteFaults(SqliteFault fault) {
  install_once();
  // Counting restarts at zero here, so nth is relative to this object's start, not to the opening
  // of a connection.
  reset(fault);
}

SqliteFaults::~SqliteFaults() {
  // Ends the fault and clears the counts, also for an outer object that is still alive; the layer
  // goes on forwarding and counting.
  reset(std::nullopt);
}

int SqliteFaults::count(SqliteCall call) const {
  return g_state.counts[static_cast<std::size_t>(call)];
}

int SqliteFaults::injected() const {
  return g_state.injected;
}

}  // namespace qm::test
