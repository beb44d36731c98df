// How the media tools write their output file: under "<output>.part" beside it, moved over the
// output only when the work succeeded, so a failed run never leaves a half-written file under the
// output's name nor loses an earlier output. Every tool checks its output with `checkOutput` before
// it decodes a frame or opens a model, so an output that cannot be written costs no work.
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

// Whether a tool makes the missing folders on the way to its output.
enum class MissingFolders { refuse, create };

// Throws platform::Error unless `output` can be written: OutputCode::sameAsInput as refuseInputs;
// else, with the system's reason, "cannot write <output>: Is a directory" for a folder, and the
// reason its ".part" cannot be created in its folder ("Permission denied", "Read-only file
// system", "Not a directory", "No such file or directory" for a missing folder that is refused).
// A missing folder that will be created counts as writable when the nearest existing folder on
// the way lets this user create in it. Leaves nothing behind (a stale ".part" is removed).
void checkOutput(const std::filesystem::path& output, const std::vector<std::filesystem::path>& inputs,
                 MissingFolders folders);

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
