/*
 * Stores named resources behind a program file and reads them back by name. The writer is used in
 * the order Begin, then OpenResource, Write and CloseResource per resource (Add does these three
 * at once), then Finish; the table grows in memory meanwhile and is written last. The reader works
 * from the end of the file: Open checks the trailer, finds the table through it and fills
 * entries_, and Resource and ReadResource then seek in the file that stays open.
 */
#include "books/books_payload.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// A table larger than this is not one we wrote: thousands of books need a few hundred KB.
constexpr uint64_t kMaxTableSize = uint64_t{64} << 20;

// Lowest byte first whatever the machine's own order: 300 in two bytes is 2C 01. Bits above the
// given width are dropped, which is why OpenResource limits the name length.
void PutNumber(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The caller must have checked that the bytes lie inside the text. The cast to unsigned char keeps
// a byte of 0x80 or more from spreading its sign over the higher bits.
uint64_t GetNumber(std::string_view in, std::size_t at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
  return value;
}

// The seek comes first, so a read does not depend on where the last one stopped. A short read
// counts as a failure.
bool ReadAt(std::FILE* f, uint64_t offset, uint64_t size, std::string& out) {
  if (size > static_cast<uint64_t>(SIZE_MAX)) return false;
  if (::fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  out.assign(static_cast<std::size_t>(size), '\0');
  return size == 0 || std::fread(out.data(), 1, out.size(), f) == out.size();
}

bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

}  // namespace

TBooksPayload::~TBooksPayload() {
  Close();
}

void TBooksPayload::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  entries_.clear();
}

// A false result leaves no open file and no entries, neither from this call nor from an earlier
// one.
bool TBooksPayload::Open(const std::string& programPath) {
  Close();
  file_ = std::fopen(programPath.c_str(), "rb");
  if (!file_) return false;
  struct stat st;
  if (::fstat(::fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) {
    Close();
    return false;
  }
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  std::string trailer;
  if (fileSize < kBooksTrailerSize ||
      !ReadAt(file_, fileSize - kBooksTrailerSize, kBooksTrailerSize, trailer) ||
      std::string_view(trailer).substr(24) != kBooksPayloadMagic ||
      GetNumber(trailer, 20, 4) != kBooksPayloadVersion) {
    Close();
    return false;
  }
  const uint64_t tableOffset = GetNumber(trailer, 0, 8);
  const uint64_t tableSize = GetNumber(trailer, 8, 8);
  const uint64_t count = GetNumber(trailer, 16, 4);
  const uint64_t tableEnd = fileSize - kBooksTrailerSize;
  std::string table;
  // The table must fill the space up to the trailer exactly. Testing tableOffset first keeps the
  // subtraction from wrapping: in a file of 1000 bytes tableEnd is 968, so an offset of 900
  // demands a size of 68.
  if (tableSize > kMaxTableSize || tableOffset > tableEnd || tableSize != tableEnd - tableOffset ||
      !ReadAt(file_, tableOffset, tableSize, table)) {
    Close();
    return false;
  }
  std::size_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (table.size() - at < 2) break;
    const std::size_t nameLength = static_cast<std::size_t>(GetNumber(table, at, 2));
    at += 2;
    // at never passes table.size(), so the subtraction cannot wrap. The 16 bytes are the offset
    // and size after the name.
    if (table.size() - at < nameLength + 16) break;
    std::string name = table.substr(at, nameLength);
    at += nameLength;
    const TEntry entry{GetNumber(table, at, 8), GetNumber(table, at + 8, 8)};
    at += 16;
    // Every resource must lie before the table; checked without overflowing.
    if (entry.offset > tableOffset || entry.size > tableOffset - entry.offset) break;
    if (!entries_.emplace(std::move(name), entry).second) break;
  }
  // Each break above, also the one for a repeated name, leaves fewer entries than count, so the
  // loop needs no flag of its own. Bytes left over after the last entry fail too.
  if (entries_.size() != count || at != table.size() || SharesBytes()) {
    Close();
    return false;
  }
  return true;
}

bool TBooksPayload::SharesBytes() const {
  // Our writer lays resources one after the other; entries that overlap would let one
  // small stream be unpacked many times over.
  std::vector<TEntry> spans;
  // Empty resources take no bytes, so they may share an offset with another.
  for (const auto& [name, entry] : entries_)
    if (entry.size > 0) spans.push_back(entry);
  std::sort(spans.begin(), spans.end(),
            [](const TEntry& a, const TEntry& b) { return a.offset < b.offset; });
  // After the sort neighbours are enough: if no span reaches into the next, none reaches a later
  // one. The sum cannot wrap, since Open has kept it within tableOffset.
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].offset < spans[i - 1].offset + spans[i - 1].size) return true;
  return false;
}

std::optional<std::string> TBooksPayload::Resource(const std::string& name) {
  auto it = entries_.find(name);
  if (!file_ || it == entries_.end()) return std::nullopt;
  std::string bytes;
  if (!ReadAt(file_, it->second.offset, it->second.size, bytes)) return std::nullopt;
  return bytes;
}

bool TBooksPayload::ReadResource(const std::string& name,
                                 const std::function<bool(std::string_view)>& sink) {
  auto it = entries_.find(name);
  if (!file_ || it == entries_.end()) return false;
  constexpr uint64_t kBlock = 1 << 20;
  std::string block;
  // An empty resource succeeds without a call to sink. The block is reused, so sink must not keep
  // the view after it returns.
  for (uint64_t done = 0; done < it->second.size;) {
    const uint64_t n = std::min(kBlock, it->second.size - done);
    if (!ReadAt(file_, it->second.offset + done, n, block) || !sink(block)) return false;
    done += n;
  }
  return true;
}

TBooksPayloadWriter::~TBooksPayloadWriter() {
  if (file_) std::fclose(file_);
}

bool TBooksPayloadWriter::Begin(const std::string& path, std::string* error) {
  if (file_) std::fclose(file_);
  table_.clear();
  count_ = 0;
  path_ = path;
  // Append mode leaves the program's bytes alone. The seek makes ftello report the end of the file
  // before anything is written, and OpenResource records that as the first offset.
  file_ = std::fopen(path.c_str(), "ab");
  if (!file_ || ::fseeko(file_, 0, SEEK_END) != 0)
    return Fail(error, "Cannot open " + path + ": " + std::strerror(errno));
  return true;
}

bool TBooksPayloadWriter::Add(const std::string& name, std::string_view bytes, std::string* error) {
  return OpenResource(name, error) && Write(bytes, error) && CloseResource(error);
}

bool TBooksPayloadWriter::OpenResource(const std::string& name, std::string* error) {
  if (!file_ || resourceOpen_) return Fail(error, "No installer file is open");
  if (name.size() > 0xFFFF) return Fail(error, "Resource name too long: " + name);
  const off_t offset = ::ftello(file_);
  if (offset < 0) return Fail(error, "Cannot write " + path_ + ": " + std::strerror(errno));
  openName_ = name;
  openOffset_ = static_cast<uint64_t>(offset);
  openSize_ = 0;
  resourceOpen_ = true;
  return true;
}

bool TBooksPayloadWriter::Write(std::string_view bytes, std::string* error) {
  if (!file_ || !resourceOpen_) return Fail(error, "No resource is open");
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
    return Fail(error, "Cannot write " + path_ + ": " + std::strerror(errno));
  openSize_ += bytes.size();
  return true;
}

// The entry joins the table only now, when Write has added up the size. The order and widths of
// the fields must match what Open reads.
bool TBooksPayloadWriter::CloseResource(std::string* error) {
  if (!file_ || !resourceOpen_) return Fail(error, "No resource is open");
  PutNumber(table_, openName_.size(), 2);
  table_ += openName_;
  PutNumber(table_, openOffset_, 8);
  PutNumber(table_, openSize_, 8);
  ++count_;
  resourceOpen_ = false;
  return true;
}

bool TBooksPayloadWriter::Finish(std::string* error) {
  if (!file_ || resourceOpen_) return Fail(error, "No installer file is open");
  const off_t tableOffset = ::ftello(file_);
  std::string tail = table_;
  // The trailer is 8 + 8 + 4 + 4 + 8 bytes, which must stay equal to kBooksTrailerSize.
  PutNumber(tail, static_cast<uint64_t>(tableOffset), 8);
  PutNumber(tail, table_.size(), 8);
  PutNumber(tail, count_, 4);
  PutNumber(tail, kBooksPayloadVersion, 4);
  tail += kBooksPayloadMagic;
  bool ok = tableOffset >= 0 && std::fwrite(tail.data(), 1, tail.size(), file_) == tail.size();
  // ok stands last in these lines so that fflush and fclose run even after a failed write.
  // Buffered bytes may fail to reach the disk only here.
  ok = std::fflush(file_) == 0 && ok;
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  if (!ok) return Fail(error, "Cannot write " + path_ + ": " + std::strerror(errno));
  return true;
}
