#pragma once
// A wrapping carousel of the stored faces of one catalogue: the built-in faces, then the
// user's own. It tells which face is current, adds and rewrites faces, rings the current item
// and offers Edit and Delete on a long press over one of the user's faces.

#include <cstdint>
#include <memory>
#include <string>

#include "faceswap/CarList.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UIView.h"
#include "ui/Carousel.h"

class CarDelegate {
 public:
  virtual ~CarDelegate() = default;
  // The user chose Edit for the current item of the carousel with this tag.
  virtual void editItem(std::int64_t tag) = 0;
};

class CarView : public UIView, public CarouselDataSource {
 public:
  explicit CarView(CGRect frame);

  std::shared_ptr<Carousel> car;
  std::shared_ptr<CarList> lst;
  std::string repath;
  std::string docpath;
  std::string keyext;
  std::weak_ptr<CarDelegate> delegate;

  // Reads the catalogue and builds the carousel on its last item; returns the item count.
  int create();
  // Scrolls to the item without animation; out-of-range indices are ignored.
  void setCur(int index);
  void refresh();
  // The stored face at the current item, freshly loaded; null when there is none.
  CarObjPtr curObj();
  // -1 when the catalogue is empty.
  int curInd() const;
  // Saves the face into the user folder and makes it the current item. False when it could
  // not be saved.
  bool addCarObj(CarObj& obj);
  bool updateCarObj(const CarObj& obj);

  int fixind(int index) const;
  void updateSel();
  std::shared_ptr<UIImageView> imv(int index) const;
  void longPressBtn(UIGestureRecognizer& gesture);

  // Carousel data source.
  int numberOfItemsInCarousel(Carousel& carousel) override;
  UIViewPtr viewForItemAtIndex(Carousel& carousel, int index, UIViewPtr reusing) override;
  void carouselCurrentItemIndexDidChange(Carousel& carousel) override;
  double itemSpacing(Carousel& carousel, double defaultSpacing) override;
  bool wraps(Carousel& carousel) override { return true; }
};
