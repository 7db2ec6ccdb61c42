/*
 * Keeps a registry-like tree of keys and named values in an INI file through QSettings. The public
 * functions that touch the file lock the one store, resolve a backslash key path to the stored
 * group ignoring case, and read or change values there under escaped names. Reads first sync to
 * see other processes' writes; changes are passed as callbacks to Commit, which may run them a
 * second time on a reopened file. Booleans, integers, dates and form placements are built on
 * ReadRegString and WriteRegString, so each of their values is locked and synced separately.
 */
#include "veltra/settings/settings_store.h"

#include <pwd.h>
#include <unistd.h>

#include <QFile>
#include <QSettings>
#include <QString>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "common/escapes.h"
#include "common/files.h"
#include "common/lines.h"
#include "common/path_text.h"

namespace {

// Names the escaping below can never produce: the marker that keeps an empty key alive,
// and the key's unnamed (default) value.
const QString kKeyMarker = QStringLiteral("%00");
const QString kDefaultValueName = QStringLiteral("%01");
// Outside the key tree: how the file keeps its values. Files without it are from before
// values were stored as text and bytes, when each byte was one character (a UTF-8 path
// read back from them encoded twice, "RÃ©fÃ©rence").
const QString kFormatKey = QStringLiteral("ValueFormat");
const QString kFormat = QStringLiteral("text-or-bytes");

// QSettings takes "/" and "\" as group separators; escape them so that paths survive.
QString Escape(const std::string& name) {
  // An empty name would leave nothing to store under, so it gets a reserved name. Otherwise "a/b%"
  // becomes "a%2Fb%25".
  if (name.empty()) return kDefaultValueName;
  const std::string out = EscapeBytes(name, {{'%', "%25"}, {'/', "%2F"}, {'\\', "%5C"}});
  // Latin-1 maps each byte to one character, so a name in any encoding comes back byte for byte
  // through toLatin1 in Unescape.
  return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

// Undoes Escape in a single pass, so that decoded text is not decoded again: "%252F" gives "%2F",
// not "/". A percent sign that does not start one of the three known sequences is copied as it is.
std::string Unescape(const QString& stored) {
  if (stored == kDefaultValueName) return {};
  const QByteArray bytes = stored.toLatin1();
  std::string out;
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '%' && i + 2 < bytes.size()) {
      const std::string hex = bytes.mid(i + 1, 2).toStdString();
      if (hex == "25" || hex == "2F" || hex == "5C") {
        out += static_cast<char>(std::stoi(hex, nullptr, 16));
        i += 2;
        continue;
      }
    }
    out += bytes[i];
  }
  return out;
}

bool IsHidden(const QString& stored) {
  return stored == kKeyMarker;
}

// Both names are compared in their escaped form, so neither has to be decoded first.
bool SameName(const QString& a, const QString& b) {
  const QByteArray x = a.toLatin1();
  const QByteArray y = b.toLatin1();
  return EqualIgnoringCase(std::string_view(x.constData(), static_cast<size_t>(x.size())),
                           std::string_view(y.constData(), static_cast<size_t>(y.size())));
}

// An empty group means the top of the file, where the name must not get a leading slash.
QString Join(const QString& group, const QString& name) {
  return group.isEmpty() ? name : group + "/" + name;
}

// Holds the open settings and the path they were opened from. Its methods do not lock: the caller
// holds the mutex for the whole operation. The mutex is not recursive, so code that holds it must
// not call ReadRegString or another public function that locks.
class TStore {
 public:
  std::mutex mutex;

  QSettings& Settings() {
    const std::string path = SettingsFilePath();
    // Reopens when the environment now gives another path, and after SetAsideBrokenFile has
    // dropped the object. A reference returned earlier is dangling after either, so fetch it
    // again.
    if (!settings_ || path != path_) {
      path_ = path;
      settings_ = std::make_unique<QSettings>(QString::fromStdString(path), QSettings::IniFormat);
      TakeOverOldValues(*settings_);
    }
    return *settings_;
  }

  // Picks up other processes' writes; a file that cannot be read as settings reads empty.
  void Refresh() {
    // Once a broken file is set aside, s no longer refers to a live object; the next call of
    // Settings opens a new one.
    QSettings& s = Settings();
    s.sync();
    if (s.status() == QSettings::FormatError) SetAsideBrokenFile();
  }

  // Makes the pending change durable; a broken file is set aside so the write still lands.
  void Commit(const std::function<void(QSettings&)>& change) {
    // The change can run twice, so it must give the same result when repeated and use the settings
    // it is handed, not a reference kept from before.
    QSettings& s = Settings();
    change(s);
    // Done before the sync, so that the format mark reaches the disk together with the values it
    // describes.
    MarkFormat(s);
    s.sync();
    if (s.status() != QSettings::NoError) {
      SetAsideBrokenFile();
      change(Settings());
      MarkFormat(Settings());
      Settings().sync();
    }
  }

  // The key, created when missing, with every value deleted; the marker keeps it alive.
  QString EmptiedKey(const std::string& key) {
    // QSettings knows a group only through the entries below it, so a key without values would
    // vanish but for the marker. Keys lists direct values only, so sub-keys survive; it returns a
    // copy, which makes removing inside the loop possible.
    QSettings& s = Settings();
    QString group;
    Group(key, true, group);
    for (const QString& k : Keys(group)) s.remove(Join(group, k));
    s.setValue(Join(group, kKeyMarker), QString());
    return group;
  }

  // The stored group of an existing key, after picking up other processes' writes.
  std::optional<QString> Existing(const std::string& key) {
    // A result that holds an empty string is the top of the tree, not a missing key; callers that
    // delete must tell the two apart.
    Refresh();
    QString group;
    if (!Group(key, false, group)) return std::nullopt;
    return group;
  }

  // The stored spelling of an existing value's name.
  std::optional<QString> ExistingValue(const QString& group, const std::string& name) {
    bool exists = false;
    QString stored = ValueName(group, name, &exists);
    if (!exists) return std::nullopt;
    return stored;
  }

  // Resolves a backslash key path to the stored group, matching names ignoring case.
  // Returns false when a part is missing and create is false.
  bool Group(const std::string& key, bool create, QString& group) {
    // Walks the path part by part, listing the children of the group reached so far. Nothing is
    // written even with create set: a missing part just takes the wanted spelling and comes into
    // being when a value is stored below it. On a false return, group holds the parts matched up
    // to there.
    QSettings& s = Settings();
    group.clear();
    size_t start = 0;
    while (start <= key.size()) {
      size_t end = key.find('\\', start);
      if (end == std::string::npos) end = key.size();
      const std::string part = key.substr(start, end - start);
      start = end + 1;
      // Leading, doubled and trailing backslashes give empty parts, so "\A\\B\" resolves like
      // "A\B".
      if (part.empty()) continue;
      const QString wanted = Escape(part);
      s.beginGroup(group);
      const QStringList children = s.childGroups();
      // Each beginGroup needs its endGroup, or later keys would be taken relative to the group
      // still open.
      s.endGroup();
      QString found;
      for (const QString& child : children)
        if (SameName(child, wanted)) {
          found = child;
          break;
        }
      if (found.isEmpty()) {
        if (!create) return false;
        found = wanted;
      }
      group = group.isEmpty() ? found : group + "/" + found;
      if (end == key.size()) break;
    }
    return true;
  }

  // The direct values of a group in their stored, still escaped spelling, without the marker, so
  // counts and lists do not see it.
  QStringList Keys(const QString& group) {
    QSettings& s = Settings();
    s.beginGroup(group);
    QStringList keys = s.childKeys();
    s.endGroup();
    keys.removeIf(IsHidden);
    return keys;
  }

  // The stored spelling of a value name, or the escaped name when there is none yet.
  QString ValueName(const QString& group, const std::string& name, bool* exists = nullptr) {
    // Reusing the stored spelling makes a write to "top" replace an existing "Top" instead of
    // adding a second value that differs only in case.
    const QString wanted = Escape(name);
    for (const QString& k : Keys(group))
      if (SameName(k, wanted)) {
        if (exists) *exists = true;
        return k;
      }
    if (exists) *exists = false;
    return wanted;
  }

 private:
  // A file with values says how it keeps them; an emptied one is left empty.
  static void MarkFormat(QSettings& s) {
    // Values live inside groups, while the format entry sits at the top level, so the entry alone
    // does not count as a value.
    const bool values = !s.childGroups().isEmpty();
    if (values && s.value(kFormatKey).toString() != kFormat) s.setValue(kFormatKey, kFormat);
    if (!values && s.contains(kFormatKey)) s.remove(kFormatKey);
  }

  // Rewrites, once, the values of a file from before: their characters are the bytes.
  static void TakeOverOldValues(QSettings& s) {
    // The format entry set at the end is what keeps a second pass from converting values again. A
    // file without groups is left untouched.
    if (s.contains(kFormatKey) || s.childGroups().isEmpty()) return;
    for (const QString& key : s.allKeys()) {
      const QVariant v = s.value(key);
      if (v.typeId() != QMetaType::QString) continue;
      const QString text = v.toString();
      // Characters up to 0xFF can each be one old byte: "é" kept as the two characters C3 and A9
      // turns back into those two UTF-8 bytes. Text with a higher character cannot have been
      // stored that way and stays.
      if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; })) {
        const QByteArray bytes = text.toLatin1();
        s.setValue(key, BytesToSettingValue(std::string_view(bytes.constData(),
                                                             static_cast<size_t>(bytes.size()))));
      }
    }
    s.setValue(kFormatKey, kFormat);
    s.sync();
  }

  void SetAsideBrokenFile() {
    // The object goes first, because its destructor may still write pending changes to the path.
    // The earlier ".broken" file is removed since QFile::rename does not replace an existing file,
    // so just the latest one is kept.
    settings_.reset();
    QFile::remove(QString::fromStdString(path_ + ".broken"));
    QFile::rename(QString::fromStdString(path_), QString::fromStdString(path_ + ".broken"));
  }

  std::string path_;
  std::unique_ptr<QSettings> settings_;
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive at once.
TStore& Store() {
  static TStore store;
  return store;
}

// Leading blanks and a plus sign are dropped here because from_chars accepts neither: " +42" gives
// 42. Trailing characters, as in "42 " or "4x", an empty text and a number beyond 64 bits all give
// no value.
std::optional<int64_t> ParseInteger(const std::string& text) {
  std::string_view v = text;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  if (ec != std::errc() || ptr != v.data() + v.size() || v.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string SettingsFilePath() {
  std::string base;
  // A variable that is set but empty counts as unset. With HOME as "/home/u" the result is
  // "/home/u/.config/veltra/settings.ini".
  if (const char* cfg = std::getenv("XDG_CONFIG_HOME"); cfg && *cfg) {
    base = cfg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : "") + "/.config";
  }
  return WithTrailingSlash(base) + "veltra/settings.ini";
}

std::string ReadRegString(const std::string& key, const std::string& name, const std::string& def,
                          TRegRoot root) {
  if (root != TRegRoot::CurrentUser) return def;
  TStore& st = Store();
  std::lock_guard lock(st.mutex);
  // The default stands in for a missing key or value, but a value stored as empty text is returned
  // as empty.
  const auto group = st.Existing(key);
  const auto stored = group ? st.ExistingValue(*group, name) : std::nullopt;
  if (!stored) return def;
  const QVariant v = st.Settings().value(Join(*group, *stored));
  if (!v.canConvert<QString>() && v.typeId() != QMetaType::QByteArray) return def;
  std::string text = SettingValueToBytes(v);
  // Readers stop at the first NUL, as with registry strings.
  if (const size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

void WriteRegString(const std::string& key, const std::string& name, const std::string& text,
                    TRegRoot root) {
  if (root != TRegRoot::CurrentUser) return;
  TStore& st = Store();
  std::lock_guard lock(st.mutex);
  st.Refresh();
  // The group and name are resolved inside the change, so a repeated run looks them up in the
  // reopened file.
  st.Commit([&](QSettings& s) {
    QString group;
    st.Group(key, true, group);
    s.setValue(Join(group, st.ValueName(group, name)), BytesToSettingValue(text));
  });
}

// The first character alone decides: "True", "yes" and "T" are true, while "1" and blank text are
// false.
bool RegTextToBool(const std::string& text) {
  bool blank = true;
  for (unsigned char c : text)
    if (c > 0x20) blank = false;
  if (blank) return false;
  switch (text[0]) {
    case 'T':
    case 't':
    case 'Y':
    case 'y':
      return true;
    default:
      return false;
  }
}

bool ReadRegBool(const std::string& key, const std::string& name, bool def) {
  // The default applies only where ReadRegString falls back to it; a stored blank value reads as
  // false even when the default is true.
  return RegTextToBool(ReadRegString(key, name, def ? "True" : "False"));
}

void WriteRegBool(const std::string& key, const std::string& name, bool value) {
  WriteRegString(key, name, value ? "True" : "False");
}

int64_t ReadRegInteger(const std::string& key, const std::string& name, int64_t def) {
  // The empty default text does not parse, so a missing value ends in def just as an unreadable
  // one does.
  return ParseInteger(ReadRegString(key, name, "")).value_or(def);
}

void WriteRegInteger(const std::string& key, const std::string& name, int64_t value) {
  WriteRegString(key, name, std::to_string(value));
}

double ReadRegDate(const std::string& key, const std::string& name, double def) {
  // Days are stored as whole minutes, 1440 to the day: 1.5 is kept as 2160 and read back as 1.5.
  // The default takes the same rounding, so it too comes back to the nearest minute.
  return static_cast<double>(ReadRegInteger(key, name, std::llround(def * 1440.0))) / 1440.0;
}

void WriteRegDate(const std::string& key, const std::string& name, double days) {
  WriteRegInteger(key, name, std::llround(days * 1440.0));
}

TStringArray ReadRegList(const std::string& key) {
  // A stored item holding line breaks comes back as several items; a missing index as
  // an empty one.
  TStringArray items;
  TStore& st = Store();
  std::lock_guard lock(st.mutex);
  const auto group = st.Existing(key);
  if (!group) return items;
  // The names are looked up once: a list of many thousand items stays linear.
  const QStringList keys = st.Keys(*group);
  std::map<std::string, QString> stored;
  for (const QString& k : keys) stored.emplace(AsciiLower(k.toLatin1().toStdString()), k);
  QSettings& s = st.Settings();
  // The number of values serves as the upper bound of the indexes, which relies on names running
  // from "0" without gaps, as WriteRegList writes them.
  const int n = static_cast<int>(keys.size());
  for (int i = 0; i < n; ++i) {
    std::string text;
    if (auto it = stored.find(std::to_string(i)); it != stored.end()) {
      const QVariant v = s.value(Join(*group, it->second));
      if (v.canConvert<QString>() || v.typeId() == QMetaType::QByteArray)
        text = SettingValueToBytes(v);
      if (const size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    }
    for (std::string& line : SplitLines(text)) items.push_back(std::move(line));
    // An empty item, and a final line break, still stand for one item each.
    if (text.empty() || text.back() == '\r' || text.back() == '\n') items.emplace_back();
  }
  return items;
}

void WriteRegList(const std::string& key, const TStringArray& items) {
  TStore& st = Store();
  std::lock_guard lock(st.mutex);
  st.Refresh();
  st.Commit([&](QSettings& s) {
    // Emptying first removes the tail of a longer list: two items written over five leave no "2",
    // "3" or "4". An empty list still leaves the key in existence through its marker.
    const QString group = st.EmptiedKey(key);
    for (size_t i = 0; i < items.size(); ++i)
      s.setValue(Join(group, QString::number(i)), BytesToSettingValue(items[i]));
  });
}

int CountRegValues(const std::string& key) {
  TStore& st = Store();
  std::lock_guard lock(st.mutex);
  const auto group = st.Existing(key);
  // Zero stands for a missing key as well as for one without values; RegKeyExists tells them
  // apart.
  return group ? static_cast<int>(st.Keys(*group).size()) : 0;
}

namespace {

// The names of a key's values, or of its sub-keys.
TStringArray NamesBelow(const std::string& key, bool subKeys) {
  TStore& st = Store();
  std::lock_guard lock(st.mutex);
  TStringArray names;
  const auto group = st.Existing(key);
  if (!group) return names;
  QStringList found;
  if (subKeys) {
    QSettings& s = st.Settings();
    s.beginGroup(*group);
    found = s.childGroups();
    s.endGroup();
  } else {
    found = st.Keys(*group);
  }
  // Names are kept escaped up to here; callers get the original bytes, with an empty string for
  // the unnamed value.
  for (const QString& name : found) names.push_back(Unescape(name));
  return names;
}

}  // namespace

TStringArray RegValueNames(const std::string& key) {
  return NamesBelow(key, false);
}

TStringArray RegSubKeyNames(const std::string& key) {
  return NamesBelow(key, true);
}

bool RegKeyExists(const std::string& key) {
  TStore& st = Store();
  std::lock_guard lock(st.mutex);
  // A key whose values were all deleted still exists, because its marker is found.
  return st.Existing(key).has_value();
}

// Returns false without writing anything when the key or the value is missing.
bool DeleteRegValue(const std::string& key, const std::string& name) {
  TStore& st = Store();
  std::lock_guard lock(st.mutex);
  const auto group = st.Existing(key);
  const auto stored = group ? st.ExistingValue(*group, name) : std::nullopt;
  if (!stored) return false;
  // The key itself outlives its last value, as a registry key does.
  st.Commit([&](QSettings& s) {
    s.setValue(Join(*group, kKeyMarker), QString());
    s.remove(Join(*group, *stored));
  });
  return true;
}

void ClearRegValues(const std::string& key) {
  TStore& st = Store();
  std::lock_guard lock(st.mutex);
  st.Refresh();
  // EmptiedKey resolves with creation on, so clearing a key that does not exist creates it empty.
  st.Commit([&](QSettings&) { st.EmptiedKey(key); });
}

void DeleteRegKeyTree(const std::string& key, TRegRoot root) {
  if (root != TRegRoot::CurrentUser) return;
  TStore& st = Store();
  std::lock_guard lock(st.mutex);
  const auto group = st.Existing(key);
  // QSettings takes an empty name in remove as everything in the current group, so a path that
  // resolves to the top would wipe the whole file.
  if (!group || group->isEmpty()) return;
  st.Commit([&](QSettings& s) { s.remove(*group); });
}

std::string GetRegisteredOwner() {
  std::string result;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit, hence the fallback size. The strings in pw
  // point into this buffer, so it has to outlive their use.
  std::string buf(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_gecos) {
    std::string gecos = found->pw_gecos;
    // The field may hold comma-separated details after the name: "Full Name,Room 5" gives "Full
    // Name". Any failure leaves the result empty.
    result = TrimBlanks(gecos.substr(0, gecos.find(',')));
  }
  return result;
}

namespace {
// "App\" and "Main" give "App\Forms\Main".
std::string FormKey(const std::string& key, const std::string& formName) {
  std::string k = key;
  while (!k.empty() && k.back() == '\\') k.pop_back();
  return k + "\\Forms\\" + formName;
}
}  // namespace

void SaveFormPlacement(const std::string& key, const std::string& formName,
                       const TFormPlacement& p) {
  const std::string k = FormKey(key, formName);
  // A maximized form stores just the flag, so the position and size saved earlier remain for when
  // it is restored.
  if (p.maximized) {
    WriteRegBool(k, "Maximized", true);
    return;
  }
  WriteRegInteger(k, "Top", p.top);
  WriteRegInteger(k, "Left", p.left);
  WriteRegInteger(k, "Width", p.width);
  WriteRegInteger(k, "Height", p.height);
  WriteRegBool(k, "Maximized", false);
}

TFormPlacement LoadFormPlacement(const std::string& key, const std::string& formName,
                                 int screenWidth, int screenHeight, int defaultWidth,
                                 int defaultHeight) {
  const std::string k = FormKey(key, formName);
  TFormPlacement p;
  p.maximized = ReadRegBool(k, "Maximized", false);
  // A default of 0 means 35% of the screen: 1920 by 1080 gives 672 by 378. The caps of 800 and 600
  // bind the defaults, including those passed in, but not stored sizes: 35% of 2560 is 896, cut to
  // 800.
  if (defaultWidth == 0) defaultWidth = static_cast<int>(std::lround(screenWidth * 0.35));
  defaultWidth = std::min(defaultWidth, 800);
  if (defaultHeight == 0) defaultHeight = static_cast<int>(std::lround(screenHeight * 0.35));
  defaultHeight = std::min(defaultHeight, 600);
  // Stored numbers are 64 bits wide; limiting them first keeps the narrowing to int from changing
  // their value.
  auto clampInt = [](int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, -1000000, 1000000));
  };
  p.top = clampInt(ReadRegInteger(k, "Top", 0));
  p.left = clampInt(ReadRegInteger(k, "Left", 0));
  p.width = clampInt(ReadRegInteger(k, "Width", defaultWidth));
  p.height = clampInt(ReadRegInteger(k, "Height", defaultHeight));
  if (p.width > screenWidth) p.width = screenWidth;
  if (p.height > screenHeight) p.height = screenHeight;
  // A form that would show less than 150 pixels at the right or bottom edge goes to the top left
  // corner on both axes: on a 1920 wide screen, a left of 1800 exceeds 1770. This covers a
  // placement saved on a larger screen.
  if (p.left > screenWidth - 150 || p.top > screenHeight - 150) {
    p.left = 0;
    p.top = 0;
  }
  if (p.top < 0) p.top = 0;
  if (p.left < 0) p.left = 0;
  return p;
}
