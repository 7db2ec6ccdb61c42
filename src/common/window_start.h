#pragma once
// A window program started where no display can be had says so in one line and ends with
// status 1, instead of Qt's abort with a page about platform plugins.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace window_start_detail {

inline std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The platform named with -platform NAME (or --platform, -platform=NAME), or "".
inline std::string PlatformArgument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--")) arg.remove_prefix(1);
    if (arg == "-platform" && i + 1 < argc) return argv[i + 1];
    if (arg.starts_with("-platform=")) return std::string(arg.substr(10));
  }
  return {};
}

struct TState {
  const char* program = "";
  std::string display;  // what Qt was to use, for the message
  QtMessageHandler previous = nullptr;
  std::vector<std::pair<QtMsgType, QString>> held;
};

inline TState& State() {
  static TState state;
  return state;
}

inline void Hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  TState& s = State();
  if (type != QtFatalMsg) {
    s.held.emplace_back(type, qFormatLogMessage(type, context, text));
    return;
  }
  std::fprintf(stderr, "%s: cannot open a window: no display could be used (%s)\n", s.program,
               s.display.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace window_start_detail

// Whether a window may be tried: a platform named on the command line or in QT_QPA_PLATFORM,
// or an X11 or Wayland display. Otherwise prints why not and returns false.
inline bool DisplayAvailable(int argc, char** argv, const char* program) {
  using namespace window_start_detail;
  if (!PlatformArgument(argc, argv).empty() || !Environment("QT_QPA_PLATFORM").empty() ||
      !Environment("DISPLAY").empty() || !Environment("WAYLAND_DISPLAY").empty())
    return true;
  std::fprintf(stderr,
               "%s: no display to open a window on (DISPLAY, WAYLAND_DISPLAY and "
               "QT_QPA_PLATFORM are unset)\n",
               program);
  return false;
}

// Held while QApplication is made: a display that is named but cannot be reached ends the
// program with one line and status 1. What Qt says on the way is passed on when it starts.
class TWindowStartGuard {
 public:
  TWindowStartGuard(int argc, char** argv, const char* program) {
    using namespace window_start_detail;
    TState& s = State();
    s.program = program;
    std::string platform = PlatformArgument(argc, argv);
    if (platform.empty()) platform = Environment("QT_QPA_PLATFORM");
    if (!platform.empty())
      s.display = "platform " + platform;
    else if (!Environment("WAYLAND_DISPLAY").empty())
      s.display = "WAYLAND_DISPLAY=" + Environment("WAYLAND_DISPLAY");
    else
      s.display = "DISPLAY=" + Environment("DISPLAY");
    s.previous = qInstallMessageHandler(&Hold);
  }
  ~TWindowStartGuard() { Release(); }
  TWindowStartGuard(const TWindowStartGuard&) = delete;
  TWindowStartGuard& operator=(const TWindowStartGuard&) = delete;

  void Release() {
    using namespace window_start_detail;
    TState& s = State();
    if (released_) return;
    released_ = true;
    qInstallMessageHandler(s.previous);
    for (const auto& [type, text] : s.held) {
      if (s.previous) {
        s.previous(type, QMessageLogContext(), text);
      } else {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
      }
    }
    s.held.clear();
  }

 private:
  bool released_ = false;
};
