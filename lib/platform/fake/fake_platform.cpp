/*
 * Implements one simulated process on a shared FakeSystem. Named mutexes and shared memory are
 * counted by name on the system, while this process keeps its own handles in objects_ and its
 * loaded libraries in loaded_. Files, the file log and restart requests go to the system; console
 * output, message boxes and exit functions are recorded on the process for tests to inspect.
 * Replacement files are passed through to the host platform. Destruction closes every handle still
 * open, as a process end would.
 */
#include "fake_platform.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tvk::platform {

// Each closeHandle erases its object, so the loop ends; an owned mutex is left unowned on the way.
FakePlatform::~FakePlatform() {
  // Process end: the system closes what the process left open.
  while (!objects_.empty()) closeHandle(objects_.back().get());
}

void FakePlatform::runExitFunctions() {
  // After the first run, later calls do nothing, so functions registered afterwards never run.
  if (exited_) return;
  exited_ = true;
  // The last registered function runs first.
  for (auto it = exitFunctions.rbegin(); it != exitFunctions.rend(); ++it) (*it)();
}

Handle FakePlatform::createMutex(const char* name, bool* alreadyExists) {
  if (sys_.mutexFails) return nullptr;
  auto& mutex = sys_.mutexes[name];
  // True when any process on the system, this one included, holds an open handle: the first
  // creator sees 0 handles and gets false, the second sees 1 and gets true.
  if (alreadyExists != nullptr) *alreadyExists = mutex.handles > 0;
  ++mutex.handles;
  // The handle is the Object's address, which stays fixed when the vector grows because each
  // object lives in its own unique_ptr.
  objects_.push_back(std::make_unique<Object>(Object{Object::Mutex, name, false, nullptr}));
  return objects_.back().get();
}

void FakePlatform::waitMutex(Handle mutex) {
  auto* object = static_cast<Object*>(mutex);
  auto& state = sys_.mutexes[object->name];
  // A single-threaded fake cannot block: a held mutex is a test error.
  if (state.owned && !object->owns) throw std::logic_error("fake mutex would block: " + object->name);
  // A handle that already owns the mutex takes it again without blocking; ownership is a flag, not
  // a count, so one release frees it.
  state.owned = true;
  object->owns = true;
}

void FakePlatform::releaseMutex(Handle mutex) {
  auto* object = static_cast<Object*>(mutex);
  // A release through a handle that does not own the mutex is ignored.
  if (!object->owns) return;
  object->owns = false;
  sys_.mutexes[object->name].owned = false;
}

Handle FakePlatform::createSharedMemory(const char* name, std::size_t size, bool* alreadyExists) {
  if (sys_.sharedMemoryFails) return nullptr;
  auto& memory = sys_.sharedMemories[name];
  // Memory whose handles have all closed counts as gone: the next create starts from fresh
  // zero-filled bytes, so the 8-byte use record reads as zeros again.
  const bool exists = memory != nullptr && memory->handles > 0;
  if (!exists) {
    memory = std::make_shared<FakeSystem::SharedMemory>();
    // The size is used only when the memory is created; a later open keeps the first size.
    memory->bytes.assign(size, 0);
  }
  if (alreadyExists != nullptr) *alreadyExists = exists;
  ++memory->handles;
  objects_.push_back(std::make_unique<Object>(Object{Object::SharedMemory, name, false, memory}));
  return objects_.back().get();
}

void* FakePlatform::mapView(Handle sharedMemory) {
  auto* object = static_cast<Object*>(sharedMemory);
  // Every handle to one name yields the same address, so a write by one process is seen by all; a
  // mutex handle yields null.
  return object != nullptr && object->memory != nullptr ? object->memory->bytes.data() : nullptr;
}

// Nothing to release: the bytes live as long as a handle shares them.
void FakePlatform::unmapView(void*) {}

void FakePlatform::closeHandle(Handle handle) {
  auto it = std::find_if(objects_.begin(), objects_.end(),
                         [&](const auto& o) { return o.get() == handle; });
  // An unknown or already closed handle is ignored, so closing twice changes nothing.
  if (it == objects_.end()) return;
  Object& object = **it;
  if (object.kind == Object::Mutex) {
    auto& state = sys_.mutexes[object.name];
    // Closing while owning leaves the mutex free, so the next wait succeeds.
    if (object.owns) state.owned = false;  // abandoned
    --state.handles;
  } else {
    --object.memory->handles;
  }
  objects_.erase(it);
}

std::uint32_t FakePlatform::windowsDirectory(char* buf, std::uint32_t size) {
  if (!sys_.windowsDir) return 0;
  const auto length = static_cast<std::uint32_t>(sys_.windowsDir->size());
  // A buffer that is too small gets the size needed, terminator included, and no copy: for
  // "C:\WINDOWS" (10 chars), size 10 returns 11, while size 11 copies 11 bytes and returns 10.
  if (length + 1 > size) return length + 1;
  std::memcpy(buf, sys_.windowsDir->c_str(), length + 1);
  return length;
}

bool FakePlatform::versionInfo(OsVersion* out) {
  if (sys_.versionFails) return false;
  out->platformId = sys_.platformId;
  out->majorVersion = sys_.platformId == kPlatformWin32Nt ? 5 : 4;
  out->minorVersion = sys_.platformId == kPlatformWin32Nt ? 1 : 10;
  return true;
}

Optional FakePlatform::isWow64Process(bool* wow64) {
  // The out value is written only on success; Absent or a failed call leave it untouched.
  if (sys_.wow64Call == Optional::Succeeded) *wow64 = sys_.wow64;
  return sys_.wow64Call;
}

Optional FakePlatform::nativeProcessorArchitecture(std::uint16_t* arch) {
  if (sys_.nativeInfo == Optional::Succeeded) *arch = sys_.nativeArchitecture;
  return sys_.nativeInfo;
}

Optional FakePlatform::disableFsRedirection(void** oldValue) {
  if (!sys_.hasFsRedirectionControl) return Optional::Absent;
  fsRedirectionDisabled = true;
  *oldValue = this;
  return Optional::Succeeded;
}

void FakePlatform::revertFsRedirection(void* oldValue) {
  // Only the token this process handed out re-enables redirection; any other value is ignored.
  if (sys_.hasFsRedirectionControl && oldValue == this) fsRedirectionDisabled = false;
}

void FakePlatform::log(const std::string& entry) {
  sys_.fileLog.push_back(fsRedirectionDisabled ? entry + " [redirection off]" : entry);
}

bool FakePlatform::writeWholeFile(const char* path, const void* data, std::uint32_t size) {
  // The attempt is logged before the prefix check, so failed writes appear in the log too.
  log(std::string("write ") + path);
  for (const auto& prefix : sys_.unwritablePrefixes)
    if (std::string_view(path).starts_with(prefix)) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  sys_.files[path].assign(bytes, bytes + size);
  return true;
}

bool FakePlatform::deleteFile(const char* path) {
  log(std::string("delete ") + path);
  // The delete is logged even when no such file exists; false is returned then.
  return sys_.files.erase(path) > 0;
}

std::FILE* FakePlatform::createReplacement(const char* target, bool textMode, std::string* tempPath,
                                           FileProblem* problem) {
  return hostPlatform().createReplacement(target, textMode, tempPath, problem);
}
bool FakePlatform::closeReplacement(std::FILE* stream) { return hostPlatform().closeReplacement(stream); }
bool FakePlatform::commitReplacement(const std::string& tempPath, const char* target) {
  return hostPlatform().commitReplacement(tempPath, target);
}
void FakePlatform::discardReplacement(std::FILE* stream, const std::string& tempPath) {
  hostPlatform().discardReplacement(stream, tempPath);
}

LibHandle FakePlatform::loadLibrary(const char* bareName) {
  const FakeLibrary* found = nullptr;
  // Present libraries are tried first; the deployed one loads only once a file exists at its path
  // and deployedLibraryLoads is set.
  if (auto it = sys_.presentLibraries.find(bareName); it != sys_.presentLibraries.end())
    found = &it->second;
  else if (sys_.deployedLibraryLoads && !sys_.deployedLibraryPath.empty() &&
           sys_.files.count(sys_.deployedLibraryPath) > 0)
    found = &sys_.deployedLibrary;
  if (found == nullptr) return nullptr;
  // Each load gets its own copy, so freeing one handle leaves the others valid; the counter counts
  // loads, not distinct libraries.
  loaded_.push_back(std::make_unique<FakeLibrary>(*found));
  ++loadedLibraries;
  return loaded_.back().get();
}

void FakePlatform::freeLibrary(LibHandle lib) {
  auto it = std::find_if(loaded_.begin(), loaded_.end(), [&](const auto& l) { return l.get() == lib; });
  // An unknown handle leaves the counter unchanged.
  if (it == loaded_.end()) return;
  loaded_.erase(it);
  --loadedLibraries;
}

ProcAddr FakePlatform::procAddress(LibHandle lib, const char* exportName) {
  const auto* library = static_cast<const FakeLibrary*>(lib);
  // A null library finds no export, the same as a missing one.
  if (library == nullptr) return nullptr;
  auto it = library->exports.find(exportName);
  return it != library->exports.end() ? it->second : nullptr;
}

bool FakePlatform::atExit(void (*fn)()) {
  exitFunctions.push_back(fn);
  return true;
}

void FakePlatform::messageBox(const char* caption, const char* text) { messageBoxes.emplace_back(caption, text); }

bool FakePlatform::allocConsole() {
  // The result follows consoleAllocFails, which tests set beforehand.
  consoleAllocated = !consoleAllocFails;
  return consoleAllocated;
}
void FakePlatform::freeConsole() { consoleAllocated = false; }
void FakePlatform::setConsoleTitle(const char* title) { consoleTitle = title; }
void FakePlatform::writeStdout(const char* text, std::size_t length) { stdoutText.append(text, length); }
void FakePlatform::writeStderr(const char* text, std::size_t length) { stderrText.append(text, length); }
void FakePlatform::flushConsoleInput() { ++inputFlushes; }
// Only counted: no key is read.
void FakePlatform::waitKeyEvent() { ++keyWaits; }
std::string FakePlatform::mutexHolderNote(const char*) { return mutexNote; }
std::string FakePlatform::objectFolderNote() { return folderNote; }

void FakePlatform::setShutdownPrivilege(bool enable) { shutdownPrivilege = enable; }

void FakePlatform::requestReboot() {
  // Whether this process still has a library loaded is recorded at the moment of the request.
  sys_.restartLog.push_back(std::string("reboot") + (shutdownPrivilege ? " privileged" : "") +
                            (loadedLibraries > 0 ? " library-loaded" : ""));
}

LocalDate FakePlatform::localDate() { return sys_.date; }

}  // namespace tvk::platform
