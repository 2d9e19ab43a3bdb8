#pragma once
// An event with an object and a number, sent by a screen to whoever opened it: the sample
// list sends the chosen sample with index 0, the trim screen its result with index 10. The
// receiver knows from the index what the object holds (`std::any_cast` of a shared pointer).

#include <any>

class SubEventDelegate {
 public:
  virtual ~SubEventDelegate() = default;
  virtual void subevent(const std::any& object, int index) = 0;
};
