#pragma once
// ReadMemo: the last answers of reads that idle workers repeat, each kept
// under a name with the state of the database file at the time it was read:
// the service connection's change count and the header of the write-ahead
// log's index, which every commit of any connection to the file changes. An
// answer is reused only while both are as they were and, when it says so,
// only before a wall-clock time; without a readable index header nothing is
// reused. A name holds one answer, for one subject (a read of one job keeps
// the last job's answer; asking for another replaces it). One memo per
// database handle, shared by its copies; its mutex is held only to compare
// and copy an entry or to store one. Thread-safe.

#include <any>
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files/file_prefix.h"

namespace vurn::storage {

// What a read answers beside its value: whether the value may be reused at
// all and until when.
template <class T>
struct Kept {
  Kept(T v, bool k = true, std::optional<std::int64_t> until = std::nullopt)
      : value(std::move(v)), keep(k), until_ms(until) {}
  T value;
  bool keep;
  std::optional<std::int64_t> until_ms;  // reused only while now < until_ms
};

class ReadMemo {
 public:
  // The header copy of the log index: what the file looked like to readers.
  using FileStamp = std::array<unsigned char, 48>;

  // `database` is the database file; its log index is "<file>-shm".
  explicit ReadMemo(std::filesystem::path database);

  // The file's stamp now; absent when the index cannot be read whole or its
  // two header copies differ (a commit in progress).
  std::optional<FileStamp> stamp() const;

  template <class T>
  std::optional<T> find(std::string_view name, std::string_view subject, std::uint64_t change_count,
                        std::int64_t now_ms) const {
    const auto file = stamp();
    if (!file) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto entry = entries_.find(name);
    if (entry == entries_.end() || entry->second.change_count != change_count || entry->second.file != *file ||
        entry->second.subject != subject) {
      return std::nullopt;
    }
    if (entry->second.until_ms && now_ms >= *entry->second.until_ms) return std::nullopt;
    const T* value = std::any_cast<T>(&entry->second.value);
    if (value == nullptr) return std::nullopt;
    return *value;
  }

  template <class T>
  void store(std::string_view name, std::string_view subject, std::uint64_t change_count, const FileStamp& file,
             std::optional<std::int64_t> until_ms, T value) {
    std::lock_guard lock(mutex_);
    auto entry = entries_.find(name);
    if (entry == entries_.end()) entry = entries_.emplace(std::string(name), Entry{}).first;
    entry->second = Entry{std::string(subject), change_count, file, until_ms, std::any(std::move(value))};
  }

 private:
  struct Entry {
    std::string subject;
    std::uint64_t change_count = 0;
    FileStamp file{};
    std::optional<std::int64_t> until_ms;
    std::any value;
  };
  mutable std::mutex mutex_;
  mutable platform::FilePrefix index_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace vurn::storage
