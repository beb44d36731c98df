// TakeSession: one take being recorded. It opens every file of the take under a hidden temporary
// stem (".take-" + 8 characters) in the recordings folder, starts all writers at one host-clock
// instant (the roll), takes camera and microphone samples from the capture queues, keeps the list
// of pauses and the take's sidecars, and at the stop finishes both movies together and moves every
// file to the take's base name without ever replacing an existing file.
//
//   TakeSession session(ReelhouseFolder::ensure(), plan);       // prepared: files exist
//   session.screenFrameSource = [&] { return screen.latest(); };
//   session.begin(rollTime, screenSeed, cameraSeed);              // rolling
//   session.startRecorders();                                     // the cursor and signals recorders
//   ... the sources' client: session.record(CaptureTrack::screen, frame); …
//   session.screenWriter().stop(stopTime);
//   session.keepSidecar("_studio.json", text);
//   TakeSession::Output out = session.finish(stopTime, screenTail, "Take_2026-12-16-22.24.07");
//   ... write the manifest of out.baseName; session.markSaved();
//
// While the session lives it holds the stem's lock file (".lock"), which keeps what is known at
// the roll and, from the moment the files move, the take's final name; it goes once the manifest
// is written (markSaved). A stem left behind by a session that is gone is TakeRecovery's.
//
// Threading: the constructor, startRecorders, keepSidecar, finish, markSaved and discard touch the
// disk, the encoders or the display server and may block: the owner calls them one at a time off
// the main loop (the controller's take queue), startRecorders after begin. begin, pause, resume and
// the property settings are quick and run on the owner's main loop; cameraFrame on the camera
// queue, micAudio on the microphone queue (neither waits: the movie writers drop rather than
// block). finish runs after the sources have drained and returns once both movies and the signals
// file are closed (the owner awaits `signals()->stop()` first, which finish then does not wait for
// again).
// Errors: std::invalid_argument from the constructor when the services lack the cursor's input or
// the signals' environment; platform::Error(ReelhouseCode::cannotOpenTakeFiles, "Could not open the take files") from it,
// ("Reelhouse", 3, "Screen file failed to finalize") from finish; a movie writer that cannot be
// created and a failed rename pass the platform's error through, as does a sidecar that cannot be
// written.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/files/file_lock.h"
#include "platform/core/geometry.h"
#include "platform/core/time/media_time.h"
#include "platform/media/buffers/sample_buffer.h"
#include "recorder/capture/cursor/cursor_recorder.h"
#include "recorder/capture/signals/signals_recorder.h"
#include "recorder/services/sharing/live_share.h"
#include "recorder/base/foundation/capture_client.h"
#include "recorder/base/foundation/capture_geometry.h"
#include "recorder/core/take/movie_writer.h"
#include "recorder/services/transcription/streaming_transcriber.h"

namespace recorder {

class FaceCrop;
class SignalWriter;

class TakeSession {
 public:
  struct Plan {
    platform::Size screenSize;  // pixels of the screen movie (studio: the framed camera picture)
    CaptureGeometry geometry;   // handed to the cursor and signals recorders
    bool systemAudio = false;
    bool microphone = false;
    std::optional<platform::Size> cameraSize;  // a separate camera movie of this size
    bool face = false;                         // studio: camera frames cropped into the screen movie
  };

  struct Output {
    std::string baseName;  // the name the take was saved under
    std::filesystem::path screen;
    std::optional<std::filesystem::path> webcam;
    std::filesystem::path cursor;
    std::optional<std::filesystem::path> signals;
    int signalCount = 0;
    MovieWriter::Stats screenStats;
    std::optional<MovieWriter::Stats> webcamStats;
    CursorRecorder::Diagnostics cursorDiagnostics;
    std::optional<double> screenAudioStartMs;
  };

  // What a take is recorded with. The cursor's input and the signals' environment are handed in:
  // the desktop's by the program's composition root, fakes by tests; a take is not started without them.
  struct Services {
    MovieWriter::AssetWriterFactory makeWriter = platform::makeQuickTimeWriter;
    // Makes the live transcriber of a take with a microphone; none: no transcript.
    TranscriberFactory makeTranscriber;
    std::function<CursorRecorder::Input()> cursorInput;
    std::function<SignalsRecorder::Environment()> signalsEnvironment;
  };

  // One entry of the pause list, in ms from the roll.
  struct Pause {
    double startMs = 0;
    std::optional<double> endMs;
  };

  TakeSession(std::filesystem::path dir, Plan plan, Services services);
  ~TakeSession();
  TakeSession(const TakeSession&) = delete;
  TakeSession& operator=(const TakeSession&) = delete;

  const Plan& plan() const { return plan_; }
  const std::string& tempID() const { return tempID_; }
  platform::MediaTime start() const { return start_; }
  MovieWriter& screenWriter() { return *screenWriter_; }
  MovieWriter* webcamWriter() { return webcamWriter_.get(); }
  std::optional<int> systemTrack() const { return systemTrack_; }
  StreamingTranscriber* transcriber() { return transcriber_.get(); }
  SignalsRecorder* signals() { return signals_.get(); }  // made by startRecorders
  const std::vector<Pause>& pauses() const { return pauses_; }

  // Set before begin: gives the screen source's latest frame to the signals recorder.
  std::function<std::optional<platform::SampleBuffer>()> screenFrameSource;
  // Set before begin: hears the first write failure of either movie (a full disk), once per
  // movie, on the thread that met it. The movie keeps what it wrote; the take should stop.
  platform::AssetWriter::FailureHandler onWriteFailure;
  // Set and cleared by the controller while the take rolls; read on the microphone queue.
  void setLive(std::shared_ptr<LiveShare> live);
  std::shared_ptr<LiveShare> live();
  // Studio takes: the latest camera frame cut to the take's shape (the live share's picture).
  std::optional<platform::SampleBuffer> latestFace();
  const std::filesystem::path& dir() const { return dir_; }

  // The roll at host-clock time `at`, with the latest screen and camera frames as seeds: the
  // movies' time 0. Quick: the main loop calls it at the roll.
  void begin(platform::MediaTime at, std::optional<platform::SampleBuffer> screenSeed,
             std::optional<platform::SampleBuffer> cameraSeed);
  // After begin: starts the cursor and signals recorders at the roll's time (they connect to the
  // display server and the accessibility bus) and keeps the roll's facts in the lock file.
  void startRecorders();
  // A file the take's owners keep beside it ("_studio.json", "_backdrop.json"): written now under
  // the temporary stem, moved with the take's files by finish.
  void keepSidecar(const std::string& suffix, const std::string& text);
  // A buffer of the take's sources, to the movie it belongs in: screen frames (not in studio takes,
  // whose screen movie is made from the camera), the computer's audio when the take records it,
  // camera frames and microphone audio. Called on the source's delivery queue.
  void record(CaptureTrack track, const platform::SampleBuffer& sample);
  void cameraFrame(const platform::SampleBuffer& sample);
  void micAudio(const platform::SampleBuffer& sample);
  void pause(platform::MediaTime at);
  void resume(platform::MediaTime at);
  // Abandons the take and deletes its files.
  void discard();
  // Closes the movies and moves every file to `baseName`, or to the next free name when a file
  // has that name (Output::baseName). A movie that failed on the way is kept when it holds a
  // picture; a camera movie without one goes to TakeRecovery's aside folder. The lock stays,
  // naming the take, until markSaved().
  Output finish(platform::MediaTime at, std::optional<platform::SampleBuffer> screenTail, const std::string& baseName);
  // The take's manifest is on disk: the take is whole, and its lock goes.
  void markSaved();

  // The file of the take with `suffix` under the temporary stem.
  std::filesystem::path temporaryURL(const std::string& suffix) const;

  // The pause log's content for the take's end at `endMs`; nothing when no pause of 100 ms or
  // more remains.
  static std::optional<std::string> pauseLog(const std::vector<Pause>& pauses, double endMs);

 private:
  void appendFace(const platform::SampleBuffer& sample);
  // Writes what is known at the roll, and once the files move their final base name, into the
  // lock file, for a recovery after a crash.
  void keepFacts(const std::optional<std::string>& baseName);
  double msSinceStart(platform::MediaTime t) const;

  // Destroyed last: once the take's writers, encoders and recorders are gone with their threads,
  // what they freed goes back to the system instead of waiting in the allocator.
  struct ReturnsFreedMemory {
    ~ReturnsFreedMemory();
  } returnsFreedMemory_;
  std::filesystem::path dir_;
  Plan plan_;
  Services services_;
  platform::MediaTime start_;
  std::string tempID_;
  std::optional<platform::FileLock> lock_;  // ".lock" under the stem: the take is open (TakeRecovery)
  std::unique_ptr<MovieWriter> screenWriter_;
  std::unique_ptr<MovieWriter> webcamWriter_;
  std::unique_ptr<CursorRecorder> cursor_;
  std::shared_ptr<SignalWriter> signalsWriter_;
  std::shared_ptr<SignalsRecorder> signals_;
  std::unique_ptr<StreamingTranscriber> transcriber_;
  std::mutex liveLock_;
  std::shared_ptr<LiveShare> live_;
  std::unique_ptr<FaceCrop> faceCrop_;
  std::mutex faceLock_;
  std::optional<platform::SampleBuffer> latestFace_;
  std::optional<int> micTrackScreen_;
  std::optional<int> micTrackWebcam_;
  std::optional<int> systemTrack_;
  std::vector<Pause> pauses_;
  std::vector<std::string> sidecars_;  // their suffixes
};

}  // namespace recorder
