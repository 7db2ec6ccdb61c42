/*
 * Takes a reader's report of a typo, queues it in the settings store and posts the queue to the
 * librarian when the server can be reached. ReportTypo writes the report to the queue first and
 * then calls SubmitPendingTypos, so a report made offline waits for a later call. The reader's
 * name and email are stored scrambled through ToggleScrambled, which serves both directions. The
 * rest signs the reader up for announcements and builds links for book searches, the error list
 * and mail to the author, the last with a short hardware profile.
 */
#include "veltra/online/typo_reports.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/files.h"
#include "common/version.h"
#include "veltra/online/endpoints.h"
#include "veltra/online/librarian_client.h"
#include "veltra/online/rpc_codec.h"
#include "veltra/online/web_downloads.h"
#include "veltra/settings/settings_store.h"

namespace {

// Every installation uses these two, so that stored names stay readable.
constexpr std::string_view kPassPhrase =
    "Every patient reader keeps one small lamp burning beside the library shelves";
// Position by position, each character here is exchanged for the one in kSubstituted. Both strings
// must hold the same 36 characters, or Substitute could not be undone.
constexpr std::string_view kPlain = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kSubstituted = "ey3fan2ijcmu6d50ro9hskz4p8xqb17vwglt";

// Doubling takes the 76 bytes of the phrase to 1216. XorScramble starts from the key's length and
// its end, so a change to the phrase or to the limit can make stored values unreadable.
std::string Key() {
  std::string key(kPassPhrase);
  while (key.size() < 1000) key += key;
  return key;
}

// Each byte is looked up once by its old value, so a replacement is not replaced again. Bytes
// absent from from, such as capitals, stay as they are.
void Substitute(std::string& text, std::string_view from, std::string_view to) {
  for (char& c : text)
    if (const std::size_t at = from.find(c); at != std::string_view::npos) c = to[at];
}

// Its own inverse: the pairs do not overlap, and stopping at n / 2 visits each pair once. "abcdef"
// becomes "ebcdaf": p = 1 swaps the first and fifth characters, p = 3 meets itself, and the last
// character never moves.
void PairSwap(std::string& text) {
  const std::size_t n = text.size();
  if (n <= 3) return;
  // 1-based positions p and n - p.
  for (std::size_t p = 1; p <= n / 2; p += 2) std::swap(text[p - 1], text[n - p - 1]);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Takes the first line that begins with name and has a colon, so with several processors the first
// one listed counts. An unreadable file gives empty text, which the callers' atof turns into 0.
std::string ProcField(const char* file, const std::string& name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name, 0) == 0) {
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) return TrimBlanks(line.substr(colon + 1));
    }
  return {};
}

// Keeps the value within one byte, so that SystemProfile can print it as exactly two hex digits.
int Cap(double value) {
  const long rounded = std::lround(value);
  return rounded < 0 ? 0 : rounded > 255 ? 255 : static_cast<int>(rounded);
}

}  // namespace

// The form of the value picks the direction: "[[...]]" is unscrambled, other text is scrambled, so
// a plain value must not have that form itself. Unscrambling runs the steps in the opposite order,
// and a bracketed value that is not Base64 comes out empty.
std::string ToggleScrambled(const std::string& value) {
  if (TrimBlanks(value).empty()) return {};
  const std::string key = Key();
  if (value.size() >= 4 && value.rfind("[[", 0) == 0 &&
      value.compare(value.size() - 2, 2, "]]") == 0) {
    std::string text = Base64Decode(value.substr(2, value.size() - 4)).value_or("");
    Substitute(text, kSubstituted, kPlain);
    PairSwap(text);
    XorScramble(text, key);
    return text;
  }
  std::string text = value;
  XorScramble(text, key);
  PairSwap(text);
  Substitute(text, kPlain, kSubstituted);
  return "[[" + Base64Encode(text) + "]]";
}

// Falls back to the registered owner and stores that name, so later calls find it in "Data1". An
// empty owner is not stored, and ReportTypo then asks the reader.
std::string StoredUserName() {
  std::string name = TrimBlanks(ToggleScrambled(ReadRegString(kRegRoot, "Data1", "")));
  if (name.empty()) {
    name = TrimBlanks(GetRegisteredOwner());
    if (!name.empty()) WriteRegString(kRegRoot, "Data1", ToggleScrambled(name));
  }
  return name;
}

std::string StoredEmail() {
  std::string email = TrimBlanks(ToggleScrambled(ReadRegString(kRegRoot, "Data2", "")));
  if (email.empty()) {
    email = TrimBlanks(ToggleScrambled(ReadRegString(kRegRoot, "ContactEmail", "")));
    if (!email.empty()) {
      // Writes the new entry before deleting the old one, so an interruption between the two
      // cannot lose the address.
      WriteRegString(kRegRoot, "Data2", ToggleScrambled(email));
      DeleteRegValue(kRegRoot, "ContactEmail");
    }
  }
  return email;
}

std::string TypoReportText(const std::string& error, const std::string& replacement,
                           const TTypoSelection& selection, const std::string& userName) {
  return "err=" + TrimBlanks(error) + ";rep=" + replacement +
         ";desc=;pos=1;lang=" + selection.libraryName + ";ref=" + selection.caption +
         ";uName=" + userName + ";sent=" + selection.context;
}

// Each early return leaves the queue untouched. True means that the report is queued, whether or
// not it could be posted at once.
bool ReportTypo(const TOnlineHost& host, const TTypoSelection& selection) {
  if (!selection.libraryDocument) {
    host.Warning(host.Tr("Not an [veltra] document."));
    return false;
  }
  if (TrimBlanks(selection.selected).empty()) {
    host.Warning(
        host.Tr("Select incorrect text (typo or other textual error) and then Press CTRL-T."));
    return false;
  }
  if (selection.selectionLength > 80) {
    host.Warning(host.Tr("Please select just the error text."));
    return false;
  }
  const std::string error = TrimBlanks(selection.selected);
  std::string answer = error;
  if (!host.askText ||
      !host.askText(host.Tr("Report typo or textual error..."),
                    ReplaceAll(host.Tr("Replace error \"[error]\" with?"), "[error]", error),
                    answer) ||
      TrimBlanks(answer).empty()) {
    host.Warning(host.Tr("Please select incorrect text, press CTRL-T"));
    return false;
  }
  // Compared without surrounding blanks, so adding a blank is no correction, while a change of
  // case is.
  if (error == TrimBlanks(answer)) {
    host.Warning(host.Tr("Replacement string must be different than the highlighted error."));
    return false;
  }
  std::string name = StoredUserName();
  if (name.empty()) {
    if (!host.askText(host.Tr("User name..."), host.Tr("Please provide your name for reference:"),
                      name) ||
        TrimBlanks(name).empty())
      return false;
    name = TrimBlanks(name);
    WriteRegString(kRegRoot, "Data1", ToggleScrambled(name));
  }
  // SubmitPendingTypos reads the list back from the store, so the report has to be written before
  // that call. Base64 keeps line breaks in the selected context out of the entry.
  TStringArray list = ReadRegList(kRegTypoList);
  list.push_back(Base64Encode(TypoReportText(error, answer, selection, name)));
  WriteRegList(kRegTypoList, list);
  const std::string thanks = host.Tr("Thank you for reporting this error.") + " ";
  // True only when the whole queue went out, older reports included.
  if (SubmitPendingTypos(host))
    host.Information(thanks +
                     host.Tr("It has been posted to the librarian and will be fixed soon."));
  else
    host.Information(thanks +
                     host.Tr("It will be posted to the librarian next time you are online."));
  return true;
}

// Returns false for an empty queue as well. The server is asked last, so it is not contacted when
// there is nothing to send.
bool SubmitPendingTypos(const TOnlineHost& host) {
  if (host.Closing() || host.Searching() || CountRegValues(kRegTypoList) == 0 ||
      !IsServerReachable(false, host.StopToken()))
    return false;
  TStringArray list = ReadRegList(kRegTypoList);
  auto client = NewLibrarianClient([&host](TlxRPCClient&) { host.Pump(); }, host.StopToken());
  // Runs from the newest entry to the oldest, so erasing entry k leaves the indices still to come
  // valid. With three entries k is 2, 1, 0.
  for (std::size_t k = list.size(); k-- > 0;) {
    if (client->SubmitTypo(list[k])) {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
      // The stored queue is rewritten after each success, so a stop later in the loop does not
      // send this report a second time.
      DeleteRegKeyTree(kRegTypoList);
      if (!list.empty()) WriteRegList(kRegTypoList, list);
      if (host.Searching() || host.Closing()) break;
    } else if (host.Stopped() || !IsServerReachable(true, host.StopToken())) {
      // Entries not yet posted stay stored. If the server is still reachable, the loop goes on
      // instead, so one refused report does not hold up the others.
      break;
    }
  }
  return list.empty();
}

std::string AnnouncementListUrl(const std::string& email) {
  return std::string(VELTRA_LIST_SUBSCRIBE_URL) + "?user=" + PathUrlEncode(email);
}

// An empty or unchanged address ends the call without a request. "JoinedList" is set only after
// the list server has returned some text.
void JoinAnnouncementList(const TOnlineHost& host) {
  const std::string stored = StoredEmail();
  std::string answer = stored;
  if (!host.askText || !host.askText(host.Tr("Receive [veltra] Notifications"),
                                     host.Tr("Your email address:") + " ", answer))
    return;
  answer = TrimBlanks(answer);
  if (answer.empty() || EqualIgnoringCase(answer, TrimBlanks(stored))) return;
  WriteRegString(kRegRoot, "data2", ToggleScrambled(answer));
  if (!IsServerReachable(false, host.StopToken())) {
    ShowCommunicationFailure(host);
    return;
  }
  host.Status(host.Tr("Sending request to newsgroup admin."));
  // On a worker, so that the window stays alive and a stop ends the wait.
  if (DownloadText(AnnouncementListUrl(answer), 30000, host.StopToken()).empty()) {
    // After a stop an empty answer is no failure to warn about.
    if (host.Stopped()) return;
    host.Warning(
        host.Tr("Could not communicate with the list server, please try this again later."));
    return;
  }
  WriteRegBool(kRegRoot, "JoinedList", true);
  host.Information(host.Tr(
      "Your email address has been sent to the Veltra-Library announcements list moderator..."));
  if (host.hideStatus) host.hideStatus();
}

std::string BookSearchKeywords(const std::string& caption) {
  std::string text;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '<') {
      const std::size_t close = caption.find('>', i);
      if (close == std::string::npos) break;
      i = close;
    } else {
      text += caption[i];
    }
  }
  // This and the page cut must come before punctuation is blanked: "&nbsp;" would otherwise leave
  // the word "nbsp", and ", p. " could no longer be found. "<b>Walden</b>, p. 12" ends as
  // "Walden".
  text = ReplaceAll(text, "&nbsp;", " ");
  if (const std::size_t page = text.find(", p. "); page != std::string::npos) text.erase(page);
  static const std::string punctuation =
      std::string("=@+;!.,?_/\\&[]<>#`{}:$%^()\"|\t\n\r ") + "\x97\x95\xa5\xa3\xb6";
  for (char& c : text)
    if (punctuation.find(c) != std::string::npos) c = ' ';
  // Each word is followed by a blank, the last one too, because the lookup below searches for the
  // word plus a blank. "The Art of War" keeps "Art War".
  static const std::string stop =
      " upon in on by near far over under between with around from of at about to into off up "
      "down along  and or nor also but for its them him his her my our their they we us ye thy "
      "you it he she thine your here there me  were who when why where what is are was has shall "
      "should if how can  a the an  this that those these O  very highly mostly surely likely "
      "verily truly  its then could would which is are will be not aren't have haven't will "
      "won't any other any anyone anything  can am than been had did do don't have i've i'm too "
      "we'd it's ";
  std::istringstream words(text);
  std::string word;
  std::string kept;
  while (words >> word) {
    if (word.size() < 3 || stop.find(AsciiLower(word) + " ") != std::string::npos) continue;
    kept += (kept.empty() ? "" : " ") + word;
  }
  return PathUrlEncode(kept);
}

// A blank caption gives no link. Libraries other than "english" and "source" go to the bookseller,
// whose address holds placeholders for author and title; those two go to the library's own web
// program.
std::string SearchBookUrl(const std::string& caption, const std::string& author,
                          const std::string& title, const std::string& libraryName) {
  if (TrimBlanks(caption).empty()) return {};
  if (!EqualIgnoringCase(libraryName, "english") && !EqualIgnoringCase(libraryName, "source"))
    return ReplaceAll(ReplaceAll(VELTRA_BOOKSELLER_URL, "<$author$>", ReplaceAll(author, " ", "+")),
                      "<$title$>", ReplaceAll(title, " ", "+"));
  return WebProgramUrl() + "?action=SearchForBook&language=" + libraryName + "&author=" + author +
         "&title=" + title + "&keywords=" + BookSearchKeywords(caption);
}

std::string ReportedErrorsUrl() {
  return WebProgramUrl() + "?action=ShowErrorList";
}

std::string ContactAuthorUrl(const std::string& systemProfile) {
  return std::string("mailto:") + VELTRA_CONTACT_EMAIL + "?subject=" + "Veltra v. " +
         std::to_string(AppVersion()) + " debug key [" + systemProfile + "]";
}

// Ten values of one byte each give 20 hex digits, and a check byte brings the key to 22. What
// cannot be read stays 0.
std::string SystemProfile(int screenWidth) {
  int values[10] = {};
  const double memKb = std::atof(ProcField("/proc/meminfo", "MemTotal").c_str());
  // In steps of 4 MiB: 512 MiB gives 128, printed as "80", and the cap is reached at 1020 MiB.
  values[0] = Cap(memKb / 1024.0 / 4.0);
  struct statvfs fs {};
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) && statvfs(cwd, &fs) == 0 && fs.f_blocks > 0) {
    const double size = static_cast<double>(fs.f_blocks) * fs.f_frsize;
    // In steps of 2 GiB for the file system of the working directory: 100 GiB gives 50, printed as
    // "32".
    values[1] = Cap(size / (1024.0 * 1024.0 * 1024.0) / 2.0);
    values[2] = Cap(100.0 * static_cast<double>(fs.f_bavail) / static_cast<double>(fs.f_blocks));
  }
  values[3] = 0;  // the Windows version code: none here
  values[4] = Cap(std::atof(ProcField("/proc/cpuinfo", "cpu family").c_str()));
  values[5] = Cap(std::atof(ProcField("/proc/cpuinfo", "model\t").c_str()));
  values[6] = Cap(std::atof(ProcField("/proc/cpuinfo", "stepping").c_str()));
  values[7] = Cap(std::atof(ProcField("/proc/cpuinfo", "cpu MHz").c_str()) / 100.0);
  values[8] = Cap(static_cast<double>(std::thread::hardware_concurrency()));
  // The value is the 1-based place of the first limit that the width does not exceed: 1280 gives
  // 5, 1920 gives 8, and a width above 2000 keeps 9.
  const int limits[] = {640, 800, 1024, 1152, 1280, 1400, 1600, 2000};
  values[9] = 9;
  for (int i = 0; i < 8; ++i)
    if (screenWidth <= limits[i]) {
      values[9] = i + 1;
      break;
    }
  std::string digits;
  char pair[3];
  for (int v : values) {
    std::snprintf(pair, sizeof pair, "%02X", v);
    digits += pair;
  }
  // XOR over the characters of the digits, not over the values, so a single mistyped digit changes
  // the result.
  int check = 0;
  for (char c : digits) check ^= static_cast<unsigned char>(c);
  std::snprintf(pair, sizeof pair, "%02X", check & 0xFF);
  return digits + pair;
}
