#include "platform/clock/time_zone.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace vurn::platform {
namespace {

constexpr std::string_view kZoneDirectory = "/usr/share/zoneinfo/";
constexpr std::size_t kMaxZoneFile = 1 << 20;

bool valid_zone_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '/' || name.back() == '/') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
           c == '-' || c == '+';
  });
}

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  bool skip(std::size_t n) {
    if (data_.size() - pos_ < n) return false;
    pos_ += n;
    return true;
  }
  std::optional<std::int64_t> big_endian(std::size_t bytes) {
    if (data_.size() - pos_ < bytes) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) value = (value << 8) | static_cast<unsigned char>(data_[pos_ + i]);
    pos_ += bytes;
    if (bytes == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return static_cast<std::int64_t>(value);
  }
  std::string_view rest() const { return data_.substr(pos_); }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

struct Counts {
  std::int64_t isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt;
};

std::optional<Counts> header(Reader& in) {
  if (!in.rest().starts_with("TZif") || !in.skip(20)) return std::nullopt;
  Counts c{};
  for (std::int64_t* field : {&c.isutcnt, &c.isstdcnt, &c.leapcnt, &c.timecnt, &c.typecnt, &c.charcnt}) {
    auto value = in.big_endian(4);
    if (!value || *value < 0) return std::nullopt;
    *field = *value;
  }
  if (c.typecnt == 0) return std::nullopt;
  return c;
}

}  // namespace

std::optional<TimeZone> TimeZone::load(std::string_view name) {
  if (!valid_zone_name(name)) return std::nullopt;
  std::ifstream file(std::string(kZoneDirectory) + std::string(name), std::ios::binary);
  if (!file) return std::nullopt;
  std::string data;
  data.resize(kMaxZoneFile);
  file.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<std::size_t>(file.gcount()));
  return parse(data);
}

std::optional<TimeZone> TimeZone::parse(std::string_view tzif) {
  Reader in(tzif);
  auto first = header(in);
  if (!first) return std::nullopt;
  std::size_t time_bytes = 4;
  if (tzif.size() > 4 && tzif[4] >= '2') {
    // Version 2 and later repeat the data with 64-bit times after the first block.
    const std::int64_t skipped = first->timecnt * 5 + first->typecnt * 6 + first->charcnt + first->leapcnt * 8 +
                                 first->isstdcnt + first->isutcnt;
    if (!in.skip(static_cast<std::size_t>(skipped))) return std::nullopt;
    first = header(in);
    if (!first) return std::nullopt;
    time_bytes = 8;
  }
  TimeZone zone;
  std::vector<std::int64_t> type_of;
  for (std::int64_t i = 0; i < first->timecnt; ++i) {
    auto at = in.big_endian(time_bytes);
    if (!at) return std::nullopt;
    zone.transitions_.push_back(*at);
  }
  for (std::int64_t i = 0; i < first->timecnt; ++i) {
    auto type = in.big_endian(1);
    if (!type || *type >= first->typecnt) return std::nullopt;
    type_of.push_back(*type);
  }
  std::vector<std::int32_t> offsets;
  for (std::int64_t i = 0; i < first->typecnt; ++i) {
    auto offset = in.big_endian(4);
    if (!offset || !in.skip(2)) return std::nullopt;
    offsets.push_back(static_cast<std::int32_t>(*offset));
  }
  if (!std::ranges::is_sorted(zone.transitions_)) return std::nullopt;
  for (std::int64_t type : type_of) zone.offsets_after_.push_back(offsets[static_cast<std::size_t>(type)]);
  zone.initial_offset_ = offsets.front();
  return zone;
}

std::int32_t TimeZone::offset_at(std::int64_t at_s) const {
  auto after = std::ranges::upper_bound(transitions_, at_s);
  if (after == transitions_.begin()) return initial_offset_;
  return offsets_after_[static_cast<std::size_t>(std::distance(transitions_.begin(), after) - 1)];
}

std::vector<std::int64_t> TimeZone::instants_of(std::int64_t local_s) const {
  std::set<std::int32_t> candidates{initial_offset_};
  candidates.insert(offsets_after_.begin(), offsets_after_.end());
  std::vector<std::int64_t> instants;
  for (std::int32_t offset : candidates) {
    const std::int64_t at = local_s - offset;
    if (offset_at(at) == offset) instants.push_back(at);
  }
  std::ranges::sort(instants);
  return instants;
}

}  // namespace vurn::platform
