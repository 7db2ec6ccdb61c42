/*
 * Fills counted texts in one of two ways. ChoosePluralForms settles the {x:...} choices by the
 * rule in PluralFormIndex and leaves "[x]" marks for a later ReplaceCountNumbers call, while
 * FillCounts puts in the counted words and makes that call itself. Both scan from left to right
 * and copy what they do not recognise. They keep no state between calls.
 */
#include "veltra/localization/plural_forms.h"

#include <algorithm>
#include <array>

#include "common/files.h"

namespace {

constexpr std::array<std::string_view, 5> kCountedWords = {"sentence", "document", "book", "file",
                                                           "collection"};

// The result points into counts, so it lasts no longer than that list. Null means the letter is
// not listed, which keeps a missing count apart from a count of 0.
const int64_t* CountOf(const TCounts& counts, char letter) {
  for (const auto& [name, value] : counts)
    if (name == letter) return &value;
  return nullptr;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that contains from is not
  // replaced again. An empty from would match at each position and the loop would not end.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

int PluralFormIndex(std::string_view language, int64_t count) {
  const int64_t n = count < 0 ? -count : count;
  if (EqualIgnoringCase(language, "French")) return n <= 1 ? 0 : 1;
  if (EqualIgnoringCase(language, "Russian")) {
    const int64_t last = n % 10;
    const int64_t lastTwo = n % 100;
    if (last == 1 && lastTwo != 11) return 0;
    // 22 is "few" (last 2, lastTwo 22), but 12 to 14 fall through to "many", as does 11, which the
    // line above turned away.
    if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14)) return 1;
    return 2;
  }
  return n == 1 ? 0 : 1;
}

std::string ChoosePluralForms(std::string_view text, std::string_view language,
                              const TCounts& counts) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('{', i);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open);
    // The length test comes first so that the letter and the colon both lie before the closing
    // brace: "{x}" fails it, "{x:}" passes with one empty form.
    const bool choice = close != std::string_view::npos && open + 2 < close &&
                        text[open + 2] == ':' && text[open + 1] >= 'a' && text[open + 1] <= 'z';
    if (!choice) {
      // Just the brace is copied, so a proper choice that follows a stray "{" is still found.
      out.append(text, i, open + 1 - i);
      i = open + 1;
      continue;
    }
    out.append(text, i, open - i);
    std::vector<std::string_view> forms;
    std::string_view body = text.substr(open + 3, close - open - 3);
    for (std::size_t bar; (bar = body.find('|')) != std::string_view::npos;
         body.remove_prefix(bar + 1))
      forms.push_back(body.substr(0, bar));
    // The part after the last bar is added here, so forms holds at least one entry and size() - 1
    // cannot wrap below zero.
    forms.push_back(body);
    const int64_t* count = CountOf(counts, text[open + 1]);
    const std::size_t wanted =
        count ? static_cast<std::size_t>(PluralFormIndex(language, *count)) : forms.size() - 1;
    out.append(forms[std::min(wanted, forms.size() - 1)]);
    i = close + 1;
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

std::string ReplaceCountNumbers(std::string text, const TCounts& counts) {
  for (const auto& [name, value] : counts)
    ReplaceAll(text, std::string{'[', name, ']'}, std::to_string(value));
  return text;
}

std::string FillCounts(std::string text, const TCounts& counts,
                       const std::function<std::string(const std::string& word)>& translateWord) {
  if (counts.empty()) return text;
  std::string out;
  int64_t current = counts.front().second;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('[', i);
    const std::size_t close = open == std::string::npos ? open : text.find(']', open);
    if (close == std::string::npos) break;
    out.append(text, i, open - i);
    const std::string name = text.substr(open + 1, close - open - 1);
    if (name.size() == 1 && CountOf(counts, name[0])) {
      current = *CountOf(counts, name[0]);
      // The mark also sets the count for the words after it: with x = 1 and y = 2, "[x] [sentence]
      // in [y] [document]" gives "1 sentence in 2 documents".
      out.append(text, open, close + 1 - open);  // numbers go in last
    } else if (std::find(kCountedWords.begin(), kCountedWords.end(), name) != kCountedWords.end()) {
      const std::string word = current == 1 ? name : name + "s";
      out += translateWord ? translateWord(word) : word;
    } else {
      out.append(text, open, close + 1 - open);
    }
    i = close + 1;
  }
  out.append(text, std::min(i, text.size()), std::string::npos);
  return ReplaceCountNumbers(std::move(out), counts);
}
