#include "runner/window_module_loader.h"

#include <dlfcn.h>

#include <QFile>
#include <filesystem>
#include <system_error>

using namespace Qt::StringLiterals;

QString WindowModulePath(const QString& fileName) {
  std::error_code error;
  // The kernel's name of our own file, which no caller can plant: argv[0] and the current folder
  // can be anything.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !program.is_absolute()) return {};
  return QFile::decodeName(QByteArray::fromStdString(program.parent_path().native())) + u'/' +
         fileName;
}

LoadedWindowModule LoadWindowModule() {
  const QString fileName = QStringLiteral(VORLIK_WINDOW_MODULE);
  const QString path = WindowModulePath(fileName);
  if (path.isEmpty())
    return {nullptr,
            u"vorlik-run's window board %1 cannot be found: the program's own folder "
            "is unknown"_s.arg(fileName)};
  // Resolved in full now, and kept to itself: a fault shows here, not in the middle of a step.
  void* const handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!handle)
    return {nullptr, u"vorlik-run's window board cannot be loaded: "_s +
                         QString::fromLocal8Bit(::dlerror())};
  using Entry = const WindowModule* (*)();
  const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kWindowModuleEntry));
  const WindowModule* const module = entry ? entry() : nullptr;
  if (!module || module->interface != kWindowModuleInterface || !module->makeApplication ||
      !module->makeBoard) {
    ::dlclose(handle);
    return {nullptr, u"vorlik-run's window board %1 is not of this vorlik-run"_s.arg(path)};
  }
  return {module, {}};
}
