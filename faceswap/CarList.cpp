#include "faceswap/CarList.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/foundation/FileSystem.h"

namespace fs = std::filesystem;

std::string CarList::resDir() { return resourcePath(); }

std::string CarList::docDir() { return documentsDirectory(); }

std::vector<std::string> CarList::listFile(const std::string& folder, const std::string& ext) {
  std::vector<std::string> entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    entries.push_back(it->path().filename().string());
  // std::string compares as unsigned bytes, so the order does not depend on the locale.
  std::sort(entries.begin(), entries.end());
  std::vector<std::string> names;
  for (const std::string& entry : entries) {
    const auto dot = entry.find('.');
    if (dot == std::string::npos || entry.find('.', dot + 1) != std::string::npos) continue;
    if (entry.compare(dot + 1, std::string::npos, ext) == 0) names.push_back(entry.substr(0, dot));
  }
  return names;
}

std::string CarList::dpath(std::int32_t index) const {
  return index < ar1count ? resDir() + "/" + repath : docDir() + "/" + docpath;
}

namespace {

// How old a leftover must be before load removes it: far longer than any save takes.
constexpr auto kLeftoverAge = std::chrono::minutes(1);

// "NAME.EXT.XXXXXX": the temporary name the atomic writer gives NAME.EXT until its rename.
bool isTemporaryOf(const std::string& entry, const std::string& ext) {
  const auto dot = entry.find('.');
  if (dot == 0 || dot == std::string::npos) return false;
  const std::string tail = "." + ext + ".";
  if (entry.compare(dot, tail.size(), tail) != 0) return false;
  const std::string suffix = entry.substr(dot + tail.size());
  return suffix.size() == 6 && std::all_of(suffix.begin(), suffix.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) != 0;
         });
}

}  // namespace

int CarList::removeLeftovers(const std::string& folder, const std::string& keyext) {
  std::error_code error;
  const auto now = fs::file_time_type::clock::now();
  int removed = 0;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string entry = it->path().filename().string();
    std::error_code statusError;
    if (!it->is_regular_file(statusError)) continue;
    const bool temporary = isTemporaryOf(entry, "pt") || isTemporaryOf(entry, keyext);
    bool orphan = false;
    if (!temporary) {
      const auto dot = entry.find('.');
      // Only the point file of a one-dot name: the photo that would list it is checked by name.
      if (dot == std::string::npos || dot == 0 || entry.substr(dot) != ".pt") continue;
      const std::string name = entry.substr(0, dot);
      std::error_code photoError;
      orphan = !fs::exists(folder + "/" + name + "." + keyext, photoError) && !photoError;
      if (!orphan) continue;
    }
    std::error_code timeError;
    const auto written = fs::last_write_time(it->path(), timeError);
    if (timeError || now - written < kLeftoverAge) continue;
    std::error_code removeError;
    if (fs::remove(it->path(), removeError)) ++removed;
  }
  return removed;
}

void CarList::load() {
  removeLeftovers(docDir() + "/" + docpath, keyext);
  std::vector<std::string> builtIn = listFile(resDir() + "/" + repath, keyext);
  std::vector<std::string> user = listFile(docDir() + "/" + docpath, keyext);
  ar1count = static_cast<std::int32_t>(builtIn.size());
  ar2count = static_cast<std::int32_t>(user.size());
  builtIn.insert(builtIn.end(), user.begin(), user.end());
  ar = std::move(builtIn);
}

CarObjPtr CarList::loadObj(std::int32_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= ar.size()) return nullptr;
  auto car = std::make_shared<CarObj>();
  car->load(ar[static_cast<std::size_t>(index)], dpath(index), detect);
  return car;
}

bool CarList::addObj(CarObj& car) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%F-%H-%M-%S", &local);
  const std::string base = std::string("F") + stamp;
  const std::string folder = dpath(static_cast<std::int32_t>(ar.size()));

  // A face added within the same second as another must not take over its files.
  auto taken = [&](const std::string& name) {
    std::error_code error;
    return std::find(ar.begin(), ar.end(), name) != ar.end() ||
           fs::exists(CarObj::jpegPath(name, folder), error) ||
           fs::exists(CarObj::pointPath(name, folder), error);
  };
  // The suffix sorts after the bare name ('_' comes after the '.' of the extension) and
  // before the next second's, so a reload lists the faces in the order they were added.
  std::string name = base;
  for (int suffix = 2; taken(name); ++suffix) {
    char tail[16];
    std::snprintf(tail, sizeof tail, "_%02d", suffix);
    name = base + tail;
  }

  if (!car.save(name, folder)) return false;
  car.setName(name);
  ar.push_back(name);
  return true;
}

std::int32_t CarList::userIndexOf(const std::string& name) const {
  const auto first =
      ar.begin() + std::clamp<std::ptrdiff_t>(ar1count, 0, static_cast<std::ptrdiff_t>(ar.size()));
  const auto it = std::find(first, ar.end(), name);
  return it == ar.end() ? -1 : static_cast<std::int32_t>(it - ar.begin());
}

bool CarList::updateObj(const CarObj& car) {
  const std::int32_t index = userIndexOf(car.name());
  if (index < 0) return false;
  return car.update(car.name(), dpath(index));
}

bool CarList::removeObj(const std::string& name) {
  const std::int32_t index = userIndexOf(name);
  if (index < 0) return false;
  const std::string folder = dpath(index);
  const bool deleted = CarObj::remove(name, folder);
  std::error_code error;
  if (fs::exists(CarObj::jpegPath(name, folder), error)) return false;  // still listed
  // Built-in entries keep their places: only user entries of that name go.
  ar.erase(std::remove(ar.begin() + index, ar.end(), name), ar.end());
  return deleted;
}
