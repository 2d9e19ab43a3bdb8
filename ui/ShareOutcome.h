#pragma once
// What the user sees once a share action has run: the saved picture's name in a short
// confirmation, a copy confirmed, and an alert with the reason when an action could not do
// its work. Share sheets of the screens take `showShareOutcome` as their completion handler.

#include <string>
#include <vector>

#include "platform/ui/UIActivity.h"

// The alert title of a picture that could not be saved.
extern const char* const kPictureNotSavedTitle;

void showShareOutcome(const UIActivityType& activityType, bool completed,
                      const std::vector<UIActivityItem>& returnedItems,
                      const std::string& activityError);

// The confirmation of a picture saved at `path` (an absolute path or file URL): "Saved to
// Pictures" over the file's name.
void confirmPictureSaved(const std::string& path);
// The alert of a picture that could not be saved, with the reason.
void alertPictureNotSaved(const std::string& why);
