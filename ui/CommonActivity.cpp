/*
 * Builds share actions and runs them, reporting completion before the callback.
 */
#include "ui/CommonActivity.h"

std::shared_ptr<CommonActivity> CommonActivity::initWithTitle(std::string title, UIImagePtr icon,
                                                              std::string name, Func func) {
  auto activity = std::make_shared<CommonActivity>();
  activity->title_ = std::move(title);
  activity->icon_ = std::move(icon);
  activity->func_ = std::move(func);
  activity->name_ = std::move(name);
  return activity;
}

void CommonActivity::performActivity() {
  // Keeps the action alive through func_, even if finishing drops the last other reference.
  auto keep = shared_from_this();
  activityDidFinish(true);
  if (func_) func_();
}
