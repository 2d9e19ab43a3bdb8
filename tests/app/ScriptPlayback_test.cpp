/*
 * Runs playback steps against a generated movie in a PQVideoView and checks that the paused,
 * playing and ended expectations match its state. The scripts here return 0 when their steps hold
 * and 1 when an expectation fails.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/ScriptRunner.h"
#include "app/picker/PQVideoView.h"
#include "platform/media/AudioOutput.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/PlayerTestMovies.h"

namespace {

std::string playbackSnapshots() {
  return (std::filesystem::temp_directory_path() / "script_playback_test").string();
}

int runPlayback(AppHarness& app, const std::string& steps) {
  std::istringstream script(steps);
  return runScriptSteps(app, script, "playback.txt", playbackSnapshots());
}

}  // namespace

TEST_F(AppTest, PlaybackExpectationsFollowTheFrontPlayerView) {
  // Set before the view exists so that playback picks it up. The setting outlives the test, so it
  // is cleared at the end.
  setAudioOutputFactory([] { return std::make_unique<RecordingAudioOutput>(); });
  AppHarness& app = launch();
  EXPECT_EQ(runPlayback(app, "expect paused\n"), 1);  // no player shown yet
  player_movies::Spec spec;
  spec.frames = 60;
  spec.audioSeconds = 2;
  std::string why;
  const std::string path = player_movies::movie("script.mp4", spec, &why);
  ASSERT_FALSE(path.empty()) << why;
  auto view = PQVideoView::initWithFrame2(CGRectMake(20, 200, 320, 180),
                                          AVURLAsset::URLAssetWithURL(path), nullptr);
  view->setTag(77);
  app.topScreen()->view()->addSubview(view);
  // The tap starts playback; 1 + 1.5 = 2.5 seconds then runs past the 2 seconds of audio, so the
  // movie has ended.
  EXPECT_EQ(runPlayback(app,
                        "idle\nexpect paused\ntap tag 77\nexpect playing\nadvance 1\n"
                        "expect playing\nadvance 1.5\nexpect ended\n"),
            0);
  EXPECT_EQ(runPlayback(app, "expect playing\n"), 1);
  // A hidden player is not the one asked about.
  view->setHidden(true);
  // The same step passed while the view was visible, so hiding it is what makes this fail.
  EXPECT_EQ(runPlayback(app, "expect ended\n"), 1);
  view->stop();
  setAudioOutputFactory(nullptr);
}
