#include "veltra/documents/render.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "common/code_pages.h"
#include "common/files.h"
#include "common/lines.h"
#include "veltra/engine/folding.h"
#include "veltra/engine/sentences.h"
#include "veltra/engine/words.h"

namespace {

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A "<" that opens a tag or a comment, not a lone less-than sign.
bool IsTagStart(std::string_view text, size_t i) {
  return text[i] == '<' && i + 1 < text.size() &&
         (IsAsciiLetter(text[i + 1]) || text[i + 1] == '/' || text[i + 1] == '!');
}

// The elements a plain-text book may write as markup; any other "<" in it is text.
bool IsHtmlElementName(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "a",          "abbr",     "acronym",  "address",  "area",       "article",  "aside",
      "audio",      "b",        "base",     "basefont", "bdi",        "bdo",      "big",
      "blockquote", "body",     "br",       "button",   "canvas",     "caption",  "center",
      "cite",       "code",     "col",      "colgroup", "data",       "datalist", "dd",
      "del",        "details",  "dfn",      "dialog",   "dir",        "div",      "dl",
      "dt",         "em",       "embed",    "fieldset", "figcaption", "figure",   "font",
      "footer",     "form",     "frame",    "frameset", "h1",         "h2",       "h3",
      "h4",         "h5",       "h6",       "head",     "header",     "hr",       "html",
      "i",          "iframe",   "img",      "input",    "ins",        "kbd",      "label",
      "legend",     "li",       "link",     "main",     "map",        "mark",     "menu",
      "meta",       "meter",    "nav",      "noframes", "noscript",   "object",   "ol",
      "optgroup",   "option",   "output",   "p",        "param",      "picture",  "pre",
      "progress",   "q",        "rp",       "rt",       "ruby",       "s",        "samp",
      "script",     "section",  "select",   "small",    "source",     "span",     "strike",
      "strong",     "style",    "sub",      "summary",  "sup",        "table",    "tbody",
      "td",         "template", "textarea", "tfoot",    "th",         "thead",    "time",
      "title",      "tr",       "track",    "tt",       "u",          "ul",       "var",
      "video",      "wbr"};
  if (name.empty() || name.size() > 10) return false;
  const std::string lower = AsciiLower(name);
  return std::find(std::begin(kNames), std::end(kNames), lower) != std::end(kNames);
}

// A "<" of a plain-text book that is markup: a page marker ("<p", a label of one to nine
// bytes, ">") or the start of an HTML element's tag. An address in "<...>" or "a < b" is text.
bool IsPlainTextMarkup(std::string_view text, size_t i) {
  if (text[i] != '<') return false;
  const std::string_view rest = text.substr(i + 1);
  if (rest.starts_with("p")) {
    const size_t close = rest.find('>');
    const std::string_view label = rest.substr(1, close == std::string_view::npos ? 0 : close - 1);
    if (close != std::string_view::npos && close >= 2 && close <= 10 &&
        label.find_first_of("< \t\r\n") == std::string_view::npos)
      return true;
  }
  size_t b = rest.starts_with("/") ? 1 : 0;
  size_t e = b;
  while (e < rest.size() && (IsAsciiLetter(rest[e]) || (rest[e] >= '0' && rest[e] <= '9'))) ++e;
  if (!IsHtmlElementName(rest.substr(b, e - b))) return false;
  return e == rest.size() || std::string_view(" \t\r\n>/").find(rest[e]) != std::string_view::npos;
}

// Whether a tag starts at i: in HTML any "<" before a letter, "/" or "!"; in plain text only
// what IsPlainTextMarkup accepts.
bool StartsTag(std::string_view text, size_t i, bool plainText) {
  return plainText ? IsPlainTextMarkup(text, i) : IsTagStart(text, i);
}

// Whitespace in the sense of a trim: every byte up to the blank.
std::string TrimControls(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

// Every occurrence, left to right, without overlap; one pass over the text.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  size_t at = text.find(from);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  size_t done = 0;
  while (at != std::string::npos) {
    out.append(text, done, at - done);
    out += to;
    done = at + from.size();
    at = text.find(from, done);
  }
  out.append(text, done, std::string::npos);
  text.swap(out);
}

// The replacements in the order given; each sees what the ones before it left.
void ReplaceEach(std::string& text,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> steps) {
  for (const auto& [from, to] : steps) ReplaceAll(text, from, to);
}

// For each byte, whether the nearest "<" or ">" before it opens a tag; computed once for a
// text that is rewritten only behind the positions still to be asked about.
std::vector<bool> InsideTagMap(std::string_view text, bool plainText = false) {
  std::vector<bool> inside(text.size() + 1, false);
  bool state = false;
  for (size_t i = 0; i < text.size(); ++i) {
    inside[i] = state;
    if (text[i] == '<')
      state = plainText ? IsPlainTextMarkup(text, i)
                        : i + 1 < text.size() && (IsAsciiLetter(text[i + 1]) || text[i + 1] == '/');
    else if (text[i] == '>')
      state = false;
  }
  inside[text.size()] = state;
  return inside;
}

}  // namespace

bool IsInsideTag(std::string_view text, size_t pos) {
  pos = std::min(pos, text.size());
  const size_t angle = pos == 0 ? std::string_view::npos : text.find_last_of("<>", pos - 1);
  if (angle == std::string_view::npos || text[angle] != '<') return false;
  return angle + 1 < text.size() && (IsAsciiLetter(text[angle + 1]) || text[angle + 1] == '/');
}

std::string MarkFoundSentence(std::string part, int64_t partStart, int64_t hitOffset,
                              int64_t hitLength, bool plainText) {
  const int64_t size = static_cast<int64_t>(part.size());
  if (hitLength <= 0 || hitOffset < partStart || hitOffset > partStart + size) return part;
  const size_t start = static_cast<size_t>(hitOffset - partStart);
  const size_t end = static_cast<size_t>(std::min(size, hitOffset - partStart + hitLength - 1));
  static constexpr std::string_view kOpen = "<span class=hitsent>";
  static constexpr std::string_view kClose = "</span>";

  // A span may not cross a tag: the stretch is marked in the pieces between its tags.
  std::vector<std::pair<size_t, size_t>> pieces;
  bool tags = false;
  size_t i = start;
  if (i < end && InsideTagMap(std::string_view(part).substr(0, i + 1), plainText)[i]) {
    tags = true;
    const size_t close = part.find('>', i);
    i = close == std::string::npos ? part.size() : close + 1;
  }
  size_t from = i;
  while (i < end) {
    if (!StartsTag(part, i, plainText)) {
      ++i;
      continue;
    }
    tags = true;
    if (i > from) pieces.emplace_back(from, i);
    const size_t close = part.find('>', i + 1);
    i = close == std::string::npos ? part.size() : close + 1;
    from = i;
  }
  if (!tags) {
    part.insert(end, kClose);
    part.insert(start, kOpen);
    return part;
  }
  if (from < end) pieces.emplace_back(from, end);
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    part.insert(it->second, kClose);
    part.insert(it->first, kOpen);
  }
  return part;
}

std::string MarkHitWords(std::string part, const std::vector<std::string>& words,
                         const TCaseTable& letters, bool plainText) {
  const TCharSet& delimiters = WordSeparators(letters);
  static constexpr std::string_view kOpen = "<span class=hit>";
  static constexpr std::string_view kClose = "</span>";
  for (const std::string& word : words) {
    if (word.empty() || word.size() > part.size()) continue;
    const std::string needle = letters.MatchText(word);
    // Occurrences are found from the last to the first, each one ending before the one
    // found after it.
    const std::string lower = letters.MatchText(part);
    const std::vector<bool> inTag = InsideTagMap(part, plainText);
    std::vector<size_t> marked;  // from the last occurrence to the first
    size_t at = lower.rfind(needle);
    while (at != std::string::npos) {
      const size_t after = at + needle.size();
      const bool delimited = (at == 0 || delimiters.Has(part[at - 1])) &&
                             (after >= part.size() || delimiters.Has(part[after]));
      // Inside a tag or naming an entity ("&amp;"), a span would break the markup.
      const bool entity =
          after < part.size() && part[after] == ';' && at > 0 &&
          (part[at - 1] == '&' || (part[at - 1] == '#' && at > 1 && part[at - 2] == '&'));
      if (delimited && !inTag[at] && !entity) marked.push_back(at);
      if (at < needle.size()) break;
      at = lower.rfind(needle, at - needle.size());
    }
    if (marked.empty()) continue;
    // One pass builds the marked text: a frequent word would otherwise move the rest of
    // the part once for each of its occurrences.
    std::string out;
    out.reserve(part.size() + marked.size() * (kOpen.size() + kClose.size()));
    size_t done = 0;
    for (auto it = marked.rbegin(); it != marked.rend(); ++it) {
      out.append(part, done, *it - done);
      out += kOpen;
      out.append(part, *it, needle.size());
      out += kClose;
      done = *it + needle.size();
    }
    out.append(part, done, std::string::npos);
    part.swap(out);
  }
  return part;
}

namespace {

// The view ends a span where a paragraph begins: a found sentence that runs over
// tab-indented lines is closed before each "<p>" in it and opened again after it, so that it
// is marked whole.
void MarkFoundSentenceInEachParagraph(std::string& html) {
  static constexpr std::string_view kOpen = "<span class=hitsent>";
  static constexpr std::string_view kClose = "</span>";
  static constexpr std::string_view kParagraph = "<p>";
  for (size_t open = html.find(kOpen); open != std::string::npos;) {
    size_t i = open + kOpen.size();
    for (int depth = 1; depth > 0;) {
      const size_t tag = html.find('<', i);
      if (tag == std::string::npos) {
        i = html.size();
        break;
      }
      i = tag + 1;
      if (html.compare(tag, kClose.size(), kClose) == 0) {
        --depth;
      } else if (html.compare(tag, 5, "<span") == 0) {
        ++depth;
      } else if (depth == 1 && html.compare(tag, kParagraph.size(), kParagraph) == 0) {
        html.insert(tag + kParagraph.size(), kOpen);
        html.insert(tag, kClose);
        i = tag + kClose.size() + kParagraph.size() + kOpen.size();
      }
    }
    open = html.find(kOpen, i);
  }
}

}  // namespace

std::string PlainTextToHtml(std::string part, int64_t partStart) {
  if (const size_t body = part.find("<body>"); body != std::string::npos)
    part.erase(0, std::min(part.size(), body + 7));
  // A "<" that opens no element would hide the words after it from the view and from a
  // copied passage.
  if (part.find('<') != std::string::npos) {
    std::string shown;
    shown.reserve(part.size() + 16);
    for (size_t i = 0; i < part.size(); ++i) {
      if (part[i] == '<' && !IsPlainTextMarkup(part, i))
        shown += "&lt;";
      else
        shown += part[i];
    }
    part.swap(shown);
  }
  ReplaceEach(part, {{"<p", "<c:"}, {"\r\n", "\n"}, {"\r", "\n"}});
  for (int pass = 0; pass < 2; ++pass) ReplaceEach(part, {{"   ", " "}, {"  ", " "}});
  ReplaceEach(part, {{"  \n", "\n"}, {" \n", "\n"}, {"\n\t", "\n<p> "}});
  for (int pass = 0; pass < 2; ++pass)
    ReplaceEach(part, {{"\n\n\n\n", "\n\n"}, {"\n\n\n", "\n\n"}});
  ReplaceEach(part, {{"\n", "<br>\n"}, {"<br>\n<p>", "\n<p>"}, {"<br>\n\n<p>", "\n\n<p>"}});
  MarkFoundSentenceInEachParagraph(part);
  if (partStart == 0) part.insert(0, " <img src=\"book_gry\" align=right> \r");
  return part;
}

std::string NumberedParagraphsToTables(std::string part) {
  static constexpr std::string_view kEnders[] = {"p", "table", "hr", "div", "ol", "ul"};
  const std::string lower = AsciiLower(part);
  size_t at = lower.rfind("<p id=");
  while (at != std::string::npos) {
    // The paragraph ends at the next tag that begins a block of its own.
    size_t end = part.size();
    for (size_t lt = part.find('<', at + 1); lt != std::string::npos; lt = part.find('<', lt + 1)) {
      const std::string_view rest = std::string_view(part).substr(lt + 1);
      if (std::any_of(std::begin(kEnders), std::end(kEnders),
                      [&](std::string_view e) { return rest.starts_with(e); })) {
        end = lt;
        break;
      }
    }
    // The line end before that tag goes; a ">" there belongs to a tag and stays.
    size_t paragraphEnd = end;
    if (paragraphEnd > at + 6) {
      const char c = part[paragraphEnd - 1];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') --paragraphEnd;
    }
    const std::string paragraph = part.substr(at, paragraphEnd - at);
    size_t idEnd = paragraph.find_first_of(" >", 6);
    if (idEnd == std::string::npos) idEnd = paragraph.size();
    const std::string id = paragraph.substr(6, idEnd - 6);
    const std::string rest = paragraph.substr(0, 2) + paragraph.substr(idEnd);
    const size_t close = rest.find('>');
    const std::string attributes =
        rest.substr(2, (close == std::string::npos ? rest.size() : close) - 2);
    std::string table = " <table" + attributes + " class=par><tr valign=top><td class=pn>" +
                        TrimControls(id) + "</td><td>" + TrimControls(rest) + "</table>\r\n\r\n";
    part.replace(at, end - at, table);
    if (at == 0) break;
    at = lower.rfind("<p id=", at - 1);
  }
  return part;
}

std::string ShowPageMarkerLabels(std::string part) {
  size_t from = 0;
  for (;;) {
    const size_t at = part.find("<c:", from);
    if (at == std::string::npos) break;
    const size_t close = part.find('>', at + 3);
    if (close == std::string::npos) break;
    const std::string label = part.substr(at + 3, close - at - 3);
    const std::string shown = "<span class=pg>&nbsp;" + label + "&nbsp;</span> ";
    part.insert(at, shown);
    // On after the kept marker, or the scan would find it again.
    from = close + 1 + shown.size();
  }
  return part;
}

std::string TypographicQuotes(std::string_view text) {
  const size_t n = text.size();
  // 'O'/'C' for double marks, 'o'/'c' for single ones, made in this step.
  std::vector<char> mark(n, 0);
  const std::vector<bool> inTag = InsideTagMap(text);
  auto opens = [&](size_t q) {
    if (q == 0) return true;
    size_t c = q - 1;
    // Behind tags in a row ("</span></span>"), what stands before the first of them decides.
    while (text[c] == '>') {
      const size_t lt = text.rfind('<', c);
      if (lt == std::string_view::npos || !IsTagStart(text, lt) || text.find('>', lt) != c) break;
      if (lt == 0) return true;  // a tag at the very start counts as a blank
      c = lt - 1;
    }
    if (text[c] == '>') return false;  // a ">" that ends no tag is text, as in "<quoted>"
    if (mark[c] == 'O' || mark[c] == 'o') return true;
    if (mark[c] != 0) return false;
    return std::string_view("\t\n\r (-;[{`").find(text[c]) != std::string_view::npos;
  };
  for (const char quote : {'"', '\''}) {
    for (size_t q = n; q-- > 0;) {
      if (text[q] != quote || inTag[q]) continue;
      const bool open = opens(q);
      mark[q] = quote == '"' ? (open ? 'O' : 'C') : (open ? 'o' : 'c');
    }
  }
  std::string out;
  out.reserve(n + n / 16);
  for (size_t i = 0; i < n; ++i) {
    switch (mark[i]) {
      case 'O':
        out += "&#8220;";
        continue;
      case 'C':
        out += "&#8221;";
        continue;
      case 'o':
        out += "&#8216;";
        continue;
      case 'c':
        out += "&#8217;";
        continue;
      default:
        break;
    }
    if (text[i] == '`')
      out += "&#8216;";
    else if (text[i] == '\xB4')
      out += "&#8217;";
    else
      out += text[i];
  }
  return out;
}

namespace {

// Replaces from by to outside tags and comments, whose dashes are markup.
std::string ReplaceOutsideMarkup(std::string_view text, std::string_view from,
                                 std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text.substr(i, 4) == "<!--") {
      const size_t end = text.find("-->", i + 4);
      const size_t stop = end == std::string_view::npos ? text.size() : end + 3;
      out.append(text.substr(i, stop - i));
      i = stop;
    } else if (IsTagStart(text, i)) {
      const size_t end = text.find('>', i + 1);
      const size_t stop = end == std::string_view::npos ? text.size() : end + 1;
      out.append(text.substr(i, stop - i));
      i = stop;
    } else if (text.substr(i, from.size()) == from) {
      out += to;
      i += from.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

std::string TypographicDashes(std::string_view text) {
  if (text.find("--") == std::string_view::npos) return std::string(text);
  return ReplaceOutsideMarkup(ReplaceOutsideMarkup(text, " -- ", "&#151;"), "--", "&#151;");
}

std::string PolishText(std::string text, const TTransliteration& table) {
  for (const auto& [spelling, replacement] : table) ReplaceAll(text, spelling, replacement);
  return TypographicDashes(TypographicQuotes(text));
}

std::string RenderPart(std::string part, int64_t partStart, const TRenderOptions& options) {
  part = MarkFoundSentence(std::move(part), partStart, options.hitOffset, options.hitLength,
                           options.plainText);
  part = MarkHitWords(std::move(part), options.hitWords, *options.letters, options.plainText);
  if (options.plainText)
    part = PlainTextToHtml(std::move(part), partStart);
  else
    part = NumberedParagraphsToTables(std::move(part));
  if (options.showPageMarkers) part = ShowPageMarkerLabels(std::move(part));
  return PolishText(std::move(part),
                    options.transliteration ? *options.transliteration : BuiltInTransliteration());
}

TTransliteration ParseTransliteration(std::string_view utf8, int codePage) {
  TTransliteration rows;
  for (const std::string& text : SplitLines(utf8)) {
    const std::string_view line = text;
    if (line.empty() || line.front() == '#') continue;
    const size_t tab = line.find('\t');
    if (tab == 0 || tab == std::string_view::npos) continue;
    rows.emplace_back(Utf8ToCodePage(line.substr(0, tab), codePage),
                      Utf8ToCodePage(line.substr(tab + 1), codePage));
  }
  return rows;
}

bool PageMarkerAt(std::string_view html, size_t pos, std::string* label) {
  if (html.substr(pos, 3) != "<c:") return false;
  const std::string_view ten = html.substr(pos + 3, 10);
  const size_t close = ten.find('>');
  if (close == std::string_view::npos || close < 1) return false;
  if (label) *label = std::string(ten.substr(0, close));
  return true;
}

std::string PageLabelBefore(std::string_view html, size_t pos) {
  if (pos == 0) return {};
  size_t at = html.rfind("<c:", pos - 1);
  std::string label;
  while (at != std::string_view::npos) {
    if (PageMarkerAt(html, at, &label)) return label;
    if (at == 0) break;
    at = html.rfind("<c:", at - 1);
  }
  return {};
}
