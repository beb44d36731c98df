#include "speech/diarization/streaming/speakers/speaker.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "platform/core/error.h"
#include "platform/core/data/json.h"
#include "platform/core/data/uuid.h"
#include "speech/diarization/streaming/speakers/embedding_math.h"
#include "speech/foundation/vector/vdsp_operations.h"

namespace auralith {

namespace {

using platform::OrderedJson;
using Clock = std::chrono::system_clock;

[[noreturn]] void fail(const std::string& what) { throw platform::Error(platform::SpeakerCode::malformed, what); }

std::string formatDate(SpeakerDate t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1000000000;
  int64_t frac = ns % 1000000000;
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%09lldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(frac));
  return buf;
}

// Reads "yyyy-MM-ddTHH:mm:ss[.fraction]Z"; the fraction has up to nine digits.
std::optional<SpeakerDate> parseDate(const std::string& text) {
  int year, month, day, hour, minute, second, used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &used) !=
          6 ||
      used != 19)
    return std::nullopt;
  size_t i = 19;
  int64_t frac = 0;
  if (i < text.size() && text[i] == '.') {
    int digits = 0;
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
      if (digits == 9) return std::nullopt;
      frac = frac * 10 + (text[i] - '0');
    }
    if (digits == 0) return std::nullopt;
    for (; digits < 9; ++digits) frac *= 10;
  }
  if (i + 1 != text.size() || text[i] != 'Z') return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  const int64_t secs = timegm(&tm);
  // The clock counts nanoseconds in 64 bits: from 1677-09-21 to 2262-04-11.
  using Seconds = std::chrono::duration<int64_t>;
  constexpr int64_t latest = std::chrono::duration_cast<Seconds>(Clock::duration::max()).count() - 1;
  constexpr int64_t earliest = std::chrono::duration_cast<Seconds>(Clock::duration::min()).count() + 1;
  if (secs < earliest || secs > latest) return std::nullopt;
  return SpeakerDate(
      std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(secs) + std::chrono::nanoseconds(frac)));
}

bool isUuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

const OrderedJson& member(const OrderedJson& object, const char* key) {
  if (!object.is_object()) fail("expected an object");
  auto it = object.find(key);
  if (it == object.end()) fail(std::string("missing key \"") + key + "\"");
  return *it;
}

std::string readString(const OrderedJson& o, const char* key) {
  const auto& v = member(o, key);
  if (!v.is_string()) fail(std::string("\"") + key + "\" is not a string");
  return v.get<std::string>();
}

float readFloat(const OrderedJson& o, const char* key) {
  const auto& v = member(o, key);
  if (!v.is_number()) fail(std::string("\"") + key + "\" is not a number");
  return static_cast<float>(v.get<double>());
}

std::vector<float> readFloats(const OrderedJson& o, const char* key) {
  const auto& v = member(o, key);
  if (!v.is_array()) fail(std::string("\"") + key + "\" is not an array");
  std::vector<float> out;
  out.reserve(v.size());
  for (const auto& x : v) {
    if (!x.is_number()) fail(std::string("\"") + key + "\" holds a value that is not a number");
    out.push_back(static_cast<float>(x.get<double>()));
  }
  return out;
}

SpeakerDate readDate(const OrderedJson& o, const char* key) {
  auto date = parseDate(readString(o, key));
  if (!date) fail(std::string("\"") + key + "\" is not a date between 1678 and 2262 (yyyy-MM-ddTHH:mm:ss[.fraction]Z)");
  return *date;
}

OrderedJson floatsJson(const std::vector<float>& v) {
  OrderedJson a = OrderedJson::array();
  for (float x : v) a.push_back(static_cast<double>(x));
  return a;
}

OrderedJson rawJson(const RawEmbedding& r) {
  OrderedJson j = OrderedJson::object();
  j["segmentId"] = r.segmentId();
  j["embedding"] = floatsJson(r.embedding());
  j["timestamp"] = formatDate(r.timestamp());
  return j;
}

OrderedJson parse(std::string_view text) {
  std::string why;
  if (!platform::parseJson(text, &why)) fail("not valid JSON: " + why);
  return OrderedJson::parse(text);
}

RawEmbedding rawFromJson(const OrderedJson& j) {
  std::string id = readString(j, "segmentId");
  if (!isUuid(id)) fail("\"segmentId\" is not a UUID");
  std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::toupper(c); });
  auto embedding = readFloats(j, "embedding");
  return RawEmbedding::restored(std::move(id), std::move(embedding), readDate(j, "timestamp"));
}

OrderedJson speakerJson(const Speaker& s) {
  OrderedJson j = OrderedJson::object();
  j["id"] = s.id;
  j["name"] = s.name;
  j["currentEmbedding"] = floatsJson(s.currentEmbedding);
  j["duration"] = static_cast<double>(s.duration);
  j["createdAt"] = formatDate(s.createdAt);
  j["updatedAt"] = formatDate(s.updatedAt);
  j["updateCount"] = s.updateCount;
  OrderedJson raws = OrderedJson::array();
  for (const auto& r : s.rawEmbeddings) raws.push_back(rawJson(r));
  j["rawEmbeddings"] = std::move(raws);
  j["isPermanent"] = s.isPermanent;
  return j;
}

std::shared_ptr<Speaker> speakerFromJson(const OrderedJson& j) {
  auto id = readString(j, "id");
  auto name = readString(j, "name");
  auto embedding = readFloats(j, "currentEmbedding");
  const float duration = readFloat(j, "duration");
  const auto createdAt = readDate(j, "createdAt");
  const auto updatedAt = readDate(j, "updatedAt");
  const auto& count = member(j, "updateCount");
  if (!count.is_number_integer()) fail("\"updateCount\" is not an integer");
  const auto& raws = member(j, "rawEmbeddings");
  if (!raws.is_array()) fail("\"rawEmbeddings\" is not an array");
  const auto& permanent = member(j, "isPermanent");
  if (!permanent.is_boolean()) fail("\"isPermanent\" is not a boolean");
  auto speaker =
      std::make_shared<Speaker>(id, name, std::vector<float>{}, duration, createdAt, updatedAt, permanent.get<bool>());
  speaker->currentEmbedding = std::move(embedding);
  speaker->updateCount = count.get<int64_t>();
  for (const auto& r : raws) speaker->rawEmbeddings.push_back(rawFromJson(r));
  return speaker;
}

std::optional<int64_t> parseSigned(const std::string& s) {
  size_t start = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) start = 1;
  if (start == s.size()) return std::nullopt;
  for (size_t i = start; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  int64_t value = 0;
  // from_chars takes "-" but not "+".
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  auto [end, ec] = std::from_chars(first, s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

RawEmbedding::RawEmbedding(std::string segmentId, const std::vector<float>& embedding, SpeakerDate timestamp)
    : segmentId_(std::move(segmentId)), embedding_(VDSPOperations::l2Normalize(embedding)), timestamp_(timestamp) {}

RawEmbedding RawEmbedding::restored(std::string segmentId, std::vector<float> embedding, SpeakerDate timestamp) {
  RawEmbedding r;
  r.segmentId_ = std::move(segmentId);
  r.embedding_ = std::move(embedding);
  r.timestamp_ = timestamp;
  return r;
}

std::string RawEmbedding::toJson() const { return platform::encodeCompact(rawJson(*this)); }
RawEmbedding RawEmbedding::fromJson(std::string_view text) { return rawFromJson(parse(text)); }

SendableSpeaker::SendableSpeaker(int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                                 SpeakerDate createdAt, SpeakerDate updatedAt)
    : id(id),
      name(std::move(name)),
      duration(duration),
      mainEmbedding(std::move(mainEmbedding)),
      createdAt(createdAt),
      updatedAt(updatedAt) {}

std::string SendableSpeaker::label() const { return name.empty() ? "Speaker #" + std::to_string(id) : name; }

std::optional<int64_t> numericSpeakerId(const std::string& id) { return parseSigned(id); }

int64_t sendableSpeakerId(const std::string& id) {
  if (auto n = parseSigned(id)) return *n;
  return static_cast<int64_t>(std::hash<std::string>()(id) & 0x7fffffffffffffffULL);
}

namespace {
std::string resolvedId(const std::optional<std::string>& id) { return id ? *id : platform::randomUuid(); }
}  // namespace

Speaker::Speaker(std::optional<std::string> id, std::optional<std::string> name, const std::vector<float>& embedding,
                 float duration, std::optional<SpeakerDate> createdAt, std::optional<SpeakerDate> updatedAt,
                 bool isPermanent)
    : id(resolvedId(id)),
      name(name ? *name : this->id),
      currentEmbedding(VDSPOperations::l2Normalize(embedding)),
      duration(duration),
      isPermanent(isPermanent) {
  const auto now = Clock::now();
  this->createdAt = createdAt ? *createdAt : now;
  this->updatedAt = updatedAt ? *updatedAt : now;
}

void Speaker::updateMainEmbedding(float d, const std::vector<float>& embedding, const std::string& segmentId,
                                  float alpha) {
  if (!(embedding_math::sumOfSquares(embedding) > 0.01f)) return;
  const auto n = VDSPOperations::l2Normalize(embedding);
  addRawEmbedding(RawEmbedding(segmentId, n, Clock::now()));
  if (currentEmbedding.size() == n.size()) {
    for (size_t i = 0; i < n.size(); ++i) currentEmbedding[i] = alpha * currentEmbedding[i] + (1 - alpha) * n[i];
    currentEmbedding = VDSPOperations::l2Normalize(currentEmbedding);
  }
  duration += d;
  updatedAt = Clock::now();
  updateCount += 1;
}

void Speaker::addRawEmbedding(const RawEmbedding& raw) {
  if (!(embedding_math::sumOfSquares(raw.embedding()) > 0.01f)) return;
  if (rawEmbeddings.size() >= kMaxRawEmbeddings) rawEmbeddings.erase(rawEmbeddings.begin());
  rawEmbeddings.push_back(raw);
  recalculateMainEmbedding();
}

void Speaker::recalculateMainEmbedding() {
  if (rawEmbeddings.empty() || rawEmbeddings.front().embedding().empty()) return;
  const size_t D = rawEmbeddings.front().embedding().size();
  std::vector<float> sum(D, 0.0f);
  size_t k = 0;
  for (const auto& r : rawEmbeddings) {
    if (r.embedding().size() != D) continue;
    for (size_t i = 0; i < D; ++i) sum[i] += r.embedding()[i];
    ++k;
  }
  for (auto& v : sum) v /= static_cast<float>(k);
  currentEmbedding = VDSPOperations::l2Normalize(sum);
  updatedAt = Clock::now();
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(const std::string& segmentId) {
  auto it = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                         [&](const RawEmbedding& r) { return r.segmentId() == segmentId; });
  if (it == rawEmbeddings.end()) return std::nullopt;
  RawEmbedding removed = *it;
  rawEmbeddings.erase(it);
  recalculateMainEmbedding();
  return removed;
}

void Speaker::mergeWith(const Speaker& other, const std::optional<std::string>& keepName) {
  std::vector<RawEmbedding> combined = rawEmbeddings;
  combined.insert(combined.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
  if (combined.size() > kMaxRawEmbeddings) {
    std::stable_sort(combined.begin(), combined.end(),
                     [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp() > b.timestamp(); });
    combined.erase(combined.begin() + kMaxRawEmbeddings, combined.end());
  }
  rawEmbeddings = std::move(combined);
  duration += other.duration;
  if (keepName) name = *keepName;
  recalculateMainEmbedding();
  updatedAt = Clock::now();
  updateCount += other.updateCount;
}

SendableSpeaker Speaker::toSendable() const {
  return SendableSpeaker(sendableSpeakerId(id), name, duration, currentEmbedding, createdAt, updatedAt);
}

std::string Speaker::toJson() const { return platform::encodeCompact(speakerJson(*this)); }

std::shared_ptr<Speaker> Speaker::fromJson(std::string_view text) { return speakerFromJson(parse(text)); }

std::string Speaker::toJson(const std::vector<std::shared_ptr<Speaker>>& speakers) {
  OrderedJson a = OrderedJson::array();
  for (const auto& s : speakers) a.push_back(speakerJson(*s));
  return platform::encodeCompact(a);
}

std::vector<std::shared_ptr<Speaker>> Speaker::listFromJson(std::string_view text) {
  const auto a = parse(text);
  if (!a.is_array()) fail("expected an array of speakers");
  std::vector<std::shared_ptr<Speaker>> out;
  for (const auto& j : a) out.push_back(speakerFromJson(j));
  return out;
}

}  // namespace auralith
