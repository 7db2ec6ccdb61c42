#pragma once
// The collection an installer carries travels appended to its own program file:
//
//   program | resource bytes ... | table | trailer
//
// table:   per resource: u16 name length, name, u64 offset, u64 size (offsets count from the
//          start of the file; every resource lies between the program and the table)
// trailer: u64 table offset, u64 table size, u32 resource count, u32 format version,
//          the eight bytes "VltBooks" (the last 32 bytes of the file)
//
// Numbers are little-endian. The loader keeps nothing but the table in memory; resources
// are read when asked for.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view kBooksPayloadMagic = "VltBooks";
inline constexpr uint32_t kBooksPayloadVersion = 1;
inline constexpr std::size_t kBooksTrailerSize = 32;

class TBooksPayload {
 public:
  TBooksPayload() = default;
  ~TBooksPayload();
  TBooksPayload(const TBooksPayload&) = delete;
  TBooksPayload& operator=(const TBooksPayload&) = delete;

  // False when the file is missing or carries no intact table (a plain program, a
  // truncated or damaged installer, resources that share bytes).
  bool Open(const std::string& programPath);
  void Close();
  bool Has(const std::string& name) const { return entries_.count(name) > 0; }
  std::size_t Count() const { return entries_.size(); }
  // The resource's bytes; nothing when it is not listed or cannot be read.
  std::optional<std::string> Resource(const std::string& name);
  // The resource in blocks, so that a large one is never held whole. False when it is not
  // listed, cannot be read, or sink returns false.
  bool ReadResource(const std::string& name, const std::function<bool(std::string_view)>& sink);

 private:
  struct TEntry {
    uint64_t offset;
    uint64_t size;
  };
  bool SharesBytes() const;

  std::FILE* file_ = nullptr;
  std::map<std::string, TEntry> entries_;
};

// Appends resources and the table to a file that already holds the installer program.
class TBooksPayloadWriter {
 public:
  TBooksPayloadWriter() = default;
  ~TBooksPayloadWriter();
  TBooksPayloadWriter(const TBooksPayloadWriter&) = delete;
  TBooksPayloadWriter& operator=(const TBooksPayloadWriter&) = delete;

  bool Begin(const std::string& path, std::string* error = nullptr);
  bool Add(const std::string& name, std::string_view bytes, std::string* error = nullptr);
  // A resource written in pieces: Open, any number of Write, then Close.
  bool OpenResource(const std::string& name, std::string* error = nullptr);
  bool Write(std::string_view bytes, std::string* error = nullptr);
  bool CloseResource(std::string* error = nullptr);
  // Writes the table and the trailer and closes the file.
  bool Finish(std::string* error = nullptr);

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  std::string table_;
  uint32_t count_ = 0;
  std::string openName_;
  uint64_t openOffset_ = 0;
  uint64_t openSize_ = 0;
  bool resourceOpen_ = false;
};
