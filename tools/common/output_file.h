// How the media tools write their output file: under "<output>.part" beside it, moved over the
// output only when the work succeeded, so a failed run never leaves a half-written file under the
// output's name nor loses an earlier output. An output (or its ".part") that is one of the inputs
// is refused before anything is written.
#pragma once

#include <filesystem>
#include <vector>

namespace tools {

// True when both paths name the same existing file (device and inode, so links and different
// spellings count), or, when either does not exist, the same absolute normalised path.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// Throws platform::Error(OutputCode::sameAsInput, …) when `output` or its ".part" is the same file as one of
// `inputs`. Tools call it before any work, so a refused output costs nothing.
void refuseInputs(const std::filesystem::path& output, const std::vector<std::filesystem::path>& inputs);

// Owns "<output>.part" for one run.
//
// Errors: the constructor throws platform::Error(OutputCode::sameAsInput, …) when the output or its ".part"
// is the same file as one of `inputs`; commit() throws platform::Error when the move fails.
// Threading: one thread.
class OutputFile {
 public:
  OutputFile(std::filesystem::path output, const std::vector<std::filesystem::path>& inputs);
  // Removes the ".part" unless committed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Where to write: "<output>.part". Any stale file (or link) of that name is gone already.
  const std::filesystem::path& partPath() const { return part_; }
  const std::filesystem::path& output() const { return output_; }

  // Moves the ".part" over the output.
  void commit();

 private:
  std::filesystem::path output_;
  std::filesystem::path part_;
  bool committed_ = false;
};

}  // namespace tools
