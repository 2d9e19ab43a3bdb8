#pragma once
// Where Done's recording goes: into the photo library as a new video asset. The library's
// video creation refuses a missing file or one that is no readable movie with the reason, so
// no broken file lands among the user's videos.

#include <functional>
#include <string>

// Answers on the main queue: the new video's local identifier, or empty with the reason.
using RecordingSaved = std::function<void(const std::string& identifier, const std::string& error)>;
using RecordingSaver = std::function<void(const std::string& moviePath, RecordingSaved done)>;

// The saver in use: the one set last (tests), else saveRecordingToLibrary.
RecordingSaver recordingSaver();
void setRecordingSaver(RecordingSaver saver);
// One change of the shared photo library creating a video asset from the movie.
void saveRecordingToLibrary(const std::string& moviePath, RecordingSaved done);
