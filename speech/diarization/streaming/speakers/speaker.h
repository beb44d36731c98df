// The streaming diarizer's records of voices:
// - RawEmbedding: one observed embedding (stored unit length) with its segment id and time.
// - Speaker: one voice, shared by reference between the speaker database and its callers: the main
//   embedding new speech is matched against, the history it is recomputed from (at most 50 entries
//   when built through these operations), the speech time attributed to it and some bookkeeping.
// - SendableSpeaker: an immutable snapshot with a numeric id and a display label.
//
// Serialised form (for callers that keep a speaker database between runs): JSON objects with the
// keys "id", "name", "currentEmbedding", "duration", "createdAt", "updatedAt", "updateCount",
// "rawEmbeddings", "isPermanent" (a raw embedding: "segmentId", "embedding", "timestamp"). Dates
// are ISO 8601 in UTC with nanoseconds ("2026-12-17T05:01:30.123456789Z"); floats are written in
// their shortest exact form. Reading needs every key with the right type and stores the values
// exactly as read (no renormalising, no history trimming).
//
// Threading: no lock of its own; the speaker database changes speakers only under its own lock.
// Errors: reading throws platform::Error(SpeakerCode::malformed, …) naming the missing or malformed key.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace auralith {

using SpeakerDate = std::chrono::system_clock::time_point;

class RawEmbedding {
 public:
  // Stores the id and time as given and the embedding L2-normalised.
  RawEmbedding(std::string segmentId, const std::vector<float>& embedding, SpeakerDate timestamp);

  const std::string& segmentId() const { return segmentId_; }
  const std::vector<float>& embedding() const { return embedding_; }
  SpeakerDate timestamp() const { return timestamp_; }

  // An entry restored as it was stored: the embedding is kept exactly (not normalised again).
  static RawEmbedding restored(std::string segmentId, std::vector<float> embedding, SpeakerDate timestamp);

  std::string toJson() const;
  static RawEmbedding fromJson(std::string_view text);

 private:
  RawEmbedding() = default;

  std::string segmentId_;
  std::vector<float> embedding_;
  SpeakerDate timestamp_;
};

class SendableSpeaker {
 public:
  SendableSpeaker(int64_t id, std::string name, float duration, std::vector<float> mainEmbedding, SpeakerDate createdAt,
                  SpeakerDate updatedAt);

  int64_t id;
  std::string name;
  float duration;
  std::vector<float> mainEmbedding;
  SpeakerDate createdAt;
  SpeakerDate updatedAt;

  // The name, or "Speaker #<id>" when the name is empty.
  std::string label() const;
  bool operator==(const SendableSpeaker& other) const { return id == other.id && name == other.name; }
};

class Speaker {
 public:
  static constexpr size_t kMaxRawEmbeddings = 50;

  // An absent id becomes a new upper-case UUID, an absent name the id, absent dates the current
  // time (one reading for both). The embedding is stored L2-normalised; updateCount is 1 and the
  // history empty.
  Speaker(std::optional<std::string> id, std::optional<std::string> name, const std::vector<float>& currentEmbedding,
          float duration = 0, std::optional<SpeakerDate> createdAt = std::nullopt,
          std::optional<SpeakerDate> updatedAt = std::nullopt, bool isPermanent = false);

  const std::string id;
  std::string name;
  std::vector<float> currentEmbedding;
  float duration = 0;
  SpeakerDate createdAt;
  SpeakerDate updatedAt;
  int64_t updateCount = 1;
  std::vector<RawEmbedding> rawEmbeddings;
  bool isPermanent = false;

  // Moving average with `alpha` the weight of the old main embedding; an embedding whose sum of
  // squares is 0.01 or less changes nothing at all.
  void updateMainEmbedding(float duration, const std::vector<float>& embedding, const std::string& segmentId,
                           float alpha);
  // Appends (dropping the first entry at 50 or more) and recomputes the main embedding; ignored
  // for an embedding whose sum of squares is 0.01 or less.
  void addRawEmbedding(const RawEmbedding& raw);
  // The normalised mean of the history entries as long as the first one; nothing on an empty history.
  void recalculateMainEmbedding();
  std::optional<RawEmbedding> removeRawEmbedding(const std::string& segmentId);
  // Takes over the other's history (the 50 newest when more), duration and update count, and the
  // name when one is given; the other speaker is not changed.
  void mergeWith(const Speaker& other, const std::optional<std::string>& keepName);
  SendableSpeaker toSendable() const;

  bool operator==(const Speaker& other) const { return id == other.id; }

  std::string toJson() const;
  static std::shared_ptr<Speaker> fromJson(std::string_view text);
  // A JSON array of speakers, and its reading (every element as fromJson reads one).
  static std::string toJson(const std::vector<std::shared_ptr<Speaker>>& speakers);
  static std::vector<std::shared_ptr<Speaker>> listFromJson(std::string_view text);
};

// The snapshot's number for a speaker id: the id read as a signed 64-bit decimal ("+"/"-" then
// digits only), else a non-negative hash of the text.
int64_t sendableSpeakerId(const std::string& id);
// The id read as a signed 64-bit decimal integer, when it is one.
std::optional<int64_t> numericSpeakerId(const std::string& id);

}  // namespace auralith

template <>
struct std::hash<auralith::Speaker> {
  size_t operator()(const auralith::Speaker& s) const noexcept { return std::hash<std::string>()(s.id); }
};
template <>
struct std::hash<auralith::SendableSpeaker> {
  size_t operator()(const auralith::SendableSpeaker& s) const noexcept { return std::hash<int64_t>()(s.id); }
};
