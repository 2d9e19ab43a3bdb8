#pragma once
// Where Done's recording goes: into the photo library as a new video. The movie is checked
// first (a missing file, or one that is no readable movie with a picture, is refused with the
// reason), so no broken file ever lands among the user's videos.

#include <functional>
#include <string>

// Answers on the main queue: the new video's identifier (its name in the library), or empty
// with the reason.
using RecordingSaved = std::function<void(const std::string& identifier, const std::string& error)>;
using RecordingSaver = std::function<void(const std::string& moviePath, RecordingSaved done)>;

// The saver in use: the one set last (tests), else saveRecordingToLibrary.
RecordingSaver recordingSaver();
void setRecordingSaver(RecordingSaver saver);
// The library's own saving: the checked movie copied under a new name, never over a file.
void saveRecordingToLibrary(const std::string& moviePath, RecordingSaved done);
// Why the file cannot be saved as a movie; empty when it can.
std::string recordingRefusal(const std::string& moviePath);
