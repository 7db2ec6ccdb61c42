/*
 * Puts the embedded help files on disk and builds the texts of the Help menu, start page and About
 * box. ExtractHelpFiles fills the folder in which HelpPages later looks for pages, and two caption
 * functions convert between a page's path and its menu text. For the start page a quotation is
 * drawn from an XML document and wrapped in HTML with open tokens, which StartPageHtml fills in
 * last. Calls share the constant file table and, when the caller brings no generator, one random
 * generator.
 */
#include "veltra/help/help_pages.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QDate>
#include <QLocale>
#include <chrono>
#include <filesystem>
#include <pugixml.hpp>

#include "common/files.h"
#include "veltra/localization/translations.h"
#include "veltra/resources/resources.h"

namespace {

// Hits are copied into a new string, so inserted text is not searched again and may itself contain
// from. An empty from would match without moving pos forward and loop for ever.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size())
    out.append(text, pos, hit - pos).append(to);
  out.append(text, pos);
  text = std::move(out);
}

// Searches a lower-cased copy but cuts from the original, so text between hits keeps its case.
// This needs AsciiLower to leave every byte at its position.
void ReplaceAllIgnoringCase(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  const std::string lowerText = AsciiLower(text);
  const std::string lowerFrom = AsciiLower(from);
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = lowerText.find(lowerFrom, pos)) != std::string::npos;
       pos = hit + from.size())
    out.append(text, pos, hit - pos).append(to);
  out.append(text, pos);
  text = std::move(out);
}

// Sysfs values end with a line feed, which has to go before the flag can be compared with "1".
std::string ReadSysFile(const std::filesystem::path& path) {
  return TrimBlanks(ReadWholeFile(path.string()));
}

// Seeded once, on the first call; later draws continue the same sequence.
std::mt19937& ClockSeededGenerator() {
  static std::mt19937 rng(static_cast<std::mt19937::result_type>(
      std::chrono::system_clock::now().time_since_epoch().count()));
  return rng;
}

struct TQuotation {
  std::string text;
  std::string reference;
};

// The k-th CDATA section, k drawn from 1 to the count of the "quotes" element.
TQuotation DrawQuotation(std::string_view document, std::mt19937& rng) {
  // parse_minimal leaves out CDATA nodes, so parse_cdata has to be added or no quotation would be
  // found.
  pugi::xml_document doc;
  // Bytes are kept as they are (Windows-1252) and so are CR LF pairs, which mark lines.
  doc.load_buffer(document.data(), document.size(), pugi::parse_minimal | pugi::parse_cdata,
                  pugi::encoding_utf8);
  int wanted = 0;
  int seen = 0;
  std::string section;
  bool found = false;
  // The explicit stack gives document order: children are pushed in reverse, so the first child is
  // popped first.
  std::vector<pugi::xml_node> stack{doc};
  while (!stack.empty() && !found) {
    pugi::xml_node node = stack.back();
    stack.pop_back();
    if (node.type() == pugi::node_element && wanted == 0 &&
        EqualIgnoringCase(node.name(), "quotes")) {
      const int count = node.attribute("count").as_int(0);
      // wanted is 0 until the "quotes" element is met, so earlier sections are not counted; a
      // missing or zero count makes it -1, which matches nothing. With count 3 and a draw of 2,
      // the second section ends the walk.
      wanted = count >= 1 ? std::uniform_int_distribution<int>(1, count)(rng) : -1;
    } else if (node.type() == pugi::node_cdata && wanted > 0 && ++seen == wanted) {
      section = node.value();
      found = true;
    }
    std::vector<pugi::xml_node> children;
    for (pugi::xml_node child : node.children()) children.push_back(child);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  TQuotation q;
  if (!found) return q;
  section = TrimBlanks(section);
  const std::size_t open = section.find("<reference>");
  const std::size_t close =
      open == std::string::npos ? std::string::npos : section.find("</reference>", open);
  if (close != std::string::npos) {
    // With the opening tag at 20 and the closing tag at 40, the reference starts at 20 + 11 = 31
    // and is 9 bytes long; the erase then removes 40 + 12 - 20 = 32 bytes, both tags included.
    const std::size_t start = open + std::string_view("<reference>").size();
    q.reference = TrimBlanks(std::string_view(section).substr(start, close - start));
    section.erase(open, close + std::string_view("</reference>").size() - open);
  }
  q.text = TrimBlanks(section);
  return q;
}

std::string QuotationBlock(TQuotation q) {
  // Line breaks separate verses; files written here end lines with LF alone.
  ReplaceAll(q.text, "\r\n", "\n");
  // Has to follow the CR LF pass, or a CR would stay before each pair of breaks.
  ReplaceAll(q.text, "\n", "<br><br>");
  return "<div style=\"text-align:center; font: 110% Times, serif; text-indent:1em\">    "
         "<div style=\"font: italic bold 120%\">[veltra] [ver] </div>"
         "<hr style=\"color:#CCCCFF; width:100%; margin-bottom:.5em\">  "
         "<div style=\"font: italic; margin-bottom:.5em\"> " +
         q.text +
         "</div>  "
         "  <div style=\"text-align:right; font: 70% Times, serif; margin-top:0\"> " +
         q.reference + "</div></div>";
}

}  // namespace

const std::vector<THelpFile>& HelpFileTable() {
  static const std::vector<THelpFile> table = {
      {"HELP_ID_1", "Getting Started.htm", true},
      {"HELP_ID_2", "sample_report.html", true},
      {"HELP_ID_3", "book.gif", false},
      {"HELP_ID_4", "book_open.gif", false},
      {"HELP_ID_5", "books_gry.jpg", false},
      {"HELP_ID_6", "me.jpg", false},
      {"HELP_ID_7", "ilu.jpg", false},
      {"HELP_ID_8", "sig.gif", false},
      {"HELP_ID_9", "bookshelves.gif", false},
      {"HELP_ID_10", "srch_ex.gif", false},
      {"HELP_ID_16", "Q.gif", false},
      {"HELP_ID_17", "A.gif", false},
      {"HELP_ID_18", "Some Frequently Answered Questions.htm", true},
  };
  return table;
}

std::string HelpFolder(const std::string& programFolder) {
  return WithTrailingSlash(programFolder) + "data/help/";
}

// Finds the block device by the folder's device number and reads its sysfs flag. Partition 8:1,
// for example, resolves to a directory sda1 inside sda, and the flag is read from sda. A folder
// that cannot be examined counts as not removable.
bool IsOnRemovableDrive(const std::string& folder) {
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || major(st.st_dev) == 0) return false;  // virtual
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path device = fs::canonical(
      "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)),
      ec);
  if (ec) return false;
  // A partition has no "removable" of its own; its disk, one level up, has.
  for (const fs::path& dir : {device, device.parent_path()}) {
    const std::string flag = ReadSysFile(dir / "removable");
    if (!flag.empty()) return flag == "1";
  }
  return false;
}

bool ExtractHelpFiles(const std::string& programFolder, const std::string& serverHost) {
  // True here means that there was nothing to do, so callers cannot tell it from a completed
  // extraction.
  if (IsOnRemovableDrive(programFolder)) return true;
  const std::string folder = HelpFolder(programFolder);
  std::error_code ec;
  // The error code keeps a failed delete from throwing; whether the work goes on depends on
  // MakeFolders.
  std::filesystem::remove_all(folder, ec);
  if (!MakeFolders(folder)) return false;
  for (const THelpFile& file : HelpFileTable()) {
    const std::string path = folder + file.file;
    if (!SaveResourceToFile(file.resource, path)) return false;
    if (!file.rewritten) continue;
    // The resource is already on disk, so the page is read back, changed and written over itself.
    // Pictures never get here.
    std::string page = ReadWholeFile(path);
    ReplaceAll(page, "[Veltra]", "Veltra");
    ReplaceAll(page, "[server]", serverHost);
    if (!WriteWholeFile(path, page)) return false;
  }
  return true;
}

TStringArray HelpPages(const std::string& programFolder) {
  TStringArray pages;
  // The listing takes an empty extension as occurring in any filter; a file without
  // one is no page.
  for (std::string& path : FilesByExtension(HelpFolder(programFolder), ".htm"))
    if (!FileExtension(path).empty()) pages.push_back(std::move(path));
  return pages;
}

// Qt takes a single "&" as an accelerator mark, hence the doubling. Only the last extension goes,
// and a name whose only dot comes first is kept whole.
QString HelpMenuCaption(const std::string& pagePath) {
  std::string name = FileNameOf(pagePath);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))
      .replace(QLatin1Char('&'), QLatin1String("&&"));
}

// Reverses HelpMenuCaption, also after an accelerator was added: "&Q && A" becomes "Q & A". The
// extra ++i skips the second half of a pair, so it is not read as a mark of its own.
std::string HelpPageForCaption(const QString& caption, const std::string& programFolder) {
  QString name;
  for (qsizetype i = 0; i < caption.size(); ++i) {
    if (caption[i] != QLatin1Char('&')) {
      name += caption[i];
    } else if (i + 1 < caption.size() && caption[i + 1] == QLatin1Char('&')) {
      name += QLatin1Char('&');
      ++i;
    }
  }
  return HelpFolder(programFolder) + name.toStdString() + ".htm";
}

// Up to 4 the answer is yes, then at 5, 10 and so on to 35; 40 already fails the second bound.
bool StartWithHelpPage(int launchCount) {
  return launchCount < 5 || (launchCount < 40 && launchCount % 5 == 0);
}

std::string PickQuotationFromText(std::string_view text, std::mt19937* rng) {
  if (TrimBlanks(text).empty()) return {};
  return QuotationBlock(DrawQuotation(text, rng ? *rng : ClockSeededGenerator()));
}

std::string PickQuotation(const std::string& file, int libraryCodePage,
                          const TTextFilter& foldAccents, std::mt19937* rng) {
  // An existing file wins even when it is blank: the result is then empty, with no fallback to the
  // embedded quotations.
  const bool ownFile = !file.empty() && FileExists(file);
  const std::string text = ownFile ? ReadWholeFile(file) : ReadProgramResource("random_quotes");
  if (TrimBlanks(text).empty()) return {};
  TQuotation q = DrawQuotation(text, rng ? *rng : ClockSeededGenerator());
  // Our own quotations are Windows-1252; other code pages get them without accents.
  if (!ownFile && libraryCodePage != 1252 && libraryCodePage != 0 && foldAccents) {
    // Folding comes before QuotationBlock, so the filter sees only the quotation and not the
    // markup.
    q.text = foldAccents(q.text);
    q.reference = foldAccents(q.reference);
  }
  return QuotationBlock(std::move(q));
}

std::string StartPageStylesheetUrl(std::string_view publisherSiteUrl) {
  std::string url = TrimBlanks(publisherSiteUrl);
  std::string scheme = "http://";
  if (const std::size_t sep = url.find("://"); sep != std::string::npos) {
    // Adding 3 steps over "://": for an https address sep is 5 and the scheme takes 8 characters.
    // It must be cut off before the search for "/" below, which would otherwise stop inside it.
    scheme = url.substr(0, sep + 3);
    url.erase(0, sep + 3);
  }
  const std::size_t end = url.find_first_of("/?#");
  if (end != std::string::npos) url.resize(end);
  return scheme + url + "/data/vlt.css";
}

std::string StartPageHtml(const TStartPageParams& params) {
  std::string html =
      PickQuotation(params.quotesFile, params.libraryCodePage, params.foldAccents, params.rng);
  // Runs before the tokens are filled in, so product name and version do not pass through the
  // filter.
  if ((params.libraryCodePage == 1252 || params.libraryCodePage == 0) && params.polishText)
    html = params.polishText(html);
  ReplaceAllIgnoringCase(html, "[veltra]",
                         params.productName.empty() ? "Veltra" : params.productName);
  ReplaceAllIgnoringCase(html, "[ver]", std::to_string(params.appVersion));
  // Qt's HTML reader honours a stylesheet link only inside <head>; anywhere else the
  // whole page comes out empty.
  return "<head><link href=" + params.stylesheetUrl + " rel=stylesheet></head><body>" + html;
}

QString AboutText(int appVersion, const QDate& compiled) {
  // The labels follow the program's language, but day and month names follow the system locale.
  const QStringList lines = {
      LibraryLabel("Veltra") + QStringLiteral(", v. ") + QString::number(appVersion),
      QStringLiteral(" ") + Translate("Compiled") + QStringLiteral(":  ") +
          QLocale::system().toString(compiled, QStringLiteral("dddd MMMM d yyyy")),
      QString(),
      QStringLiteral("And further, by these, my son, be admonished:"),
      QStringLiteral("of making many books"),
      QStringLiteral("there is no end;"),
      QStringLiteral("and much study"),
      QStringLiteral("is a weariness of the flesh."),
      QString(),
      QStringLiteral("                    Ecclesiastes 12:12"),
  };
  return lines.join(QLatin1Char('\n'));
}
