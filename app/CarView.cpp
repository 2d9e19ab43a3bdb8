/*
 * Shows a catalogue's faces in a carousel and keeps the two in step. create loads the list and
 * then builds the carousel over it, so the path strings must be set first, and the other methods
 * guard against lst or car still being null. The carousel asks back for the item count and the
 * item views, which come from lst, and reports a change of current item, which leads to updateSel.
 * Adding or deleting a face changes lst first and touches the carousel only when that worked.
 */
#include "app/CarView.h"

#include "app/Alerts.h"
#include "app/AppEnvironment.h"
#include "faceswap/ImageOperations.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIGestureRecognizer.h"
#include "ui/ColorConfig.h"

namespace {
// viewForItemAtIndex puts this tag on the image view inside each item, and imv finds the image
// view again by it.
constexpr int kImageTag = 1;
constexpr int kEditButton = 0, kDeleteButton = 1;
}  // namespace

CarView::CarView(CGRect frame) : UIView(frame) {
  auto press = std::make_shared<UILongPressGestureRecognizer>();
  press->addTarget([this](UIGestureRecognizer& gesture) { longPressBtn(gesture); });
  addGestureRecognizer(press);
}

int CarView::create() {
  lst = std::make_shared<CarList>(repath, docpath, keyext,
                                  AppEnvironment::shared().detectFaceLandmarks);
  lst->load();
  car = std::make_shared<Carousel>(bounds());
  // The data source is a shared pointer to this view, so create needs the view to be owned by one
  // already and cannot run from the constructor.
  car->setDataSource(std::dynamic_pointer_cast<CarouselDataSource>(sharedView()));
  addSubview(car);
  car->reloadData();
  int count = static_cast<int>(lst->ar.size());
  car->scrollToItemAtIndex(count - 1, false);
  return count;
}

void CarView::setCur(int index) {
  if (lst && index >= 0 && index < static_cast<int>(lst->ar.size())) {
    car->scrollToItemAtIndex(index, false);
  }
}

void CarView::refresh() {
  if (!lst) return;
  lst->load();
  car->reloadData();
}

CarObjPtr CarView::curObj() {
  int index = curInd();
  // A current index of 0 or more implies a carousel, and create sets lst before car, so lst needs
  // no check here.
  return index < 0 ? nullptr : lst->loadObj(index);
}

int CarView::curInd() const { return car ? car->currentItemIndex() : -1; }

bool CarView::addCarObj(CarObj& obj) {
  if (!lst || !lst->addObj(obj)) return false;
  car->reloadData();
  // Relies on the list appending the new face, so that the last index is the one just added.
  car->scrollToItemAtIndex(static_cast<int>(lst->ar.size()) - 1, true);
  return true;
}

bool CarView::updateCarObj(const CarObj& obj) { return lst && lst->updateObj(obj); }

// Wraps an index by one turn at most: with 5 items, -1 becomes 4 and 5 becomes 0. That is enough
// for the neighbours of the current item.
int CarView::fixind(int index) const {
  int count = lst ? static_cast<int>(lst->ar.size()) : 0;
  if (index < 0) index += count;
  return index < count ? index : index - count;
}

std::shared_ptr<UIImageView> CarView::imv(int index) const {
  UIViewPtr item = car ? car->itemViewAtIndex(fixind(index)) : nullptr;
  if (!item) return nullptr;
  return std::dynamic_pointer_cast<UIImageView>(item->viewWithTag(kImageTag));
}

void CarView::updateSel() {
  // With one item both neighbours wrap back to the current item, which would then be shrunk
  // itself; with two, both sides are the same item.
  if (!lst || lst->ar.size() < 3) return;
  int index = curInd();
  if (auto current = imv(index)) {
    current->setTransform(CGAffineTransformIdentity);
    current->layer().setBorderColor(ColorConfig::topBarTintColor());
    current->layer().setBorderWidth(1);
  }
  for (int side : {index - 1, index + 1}) {
    if (auto neighbour = imv(side)) {
      neighbour->setTransform(CGAffineTransformMakeScale(0.8, 0.8));
      neighbour->layer().setBorderWidth(0);
    }
  }
}

void CarView::longPressBtn(UIGestureRecognizer& gesture) {
  if (gesture.state() != UIGestureRecognizerStateBegan || !lst) return;
  int a = curInd();
  // The first ar1count entries are the built-in faces, which get no sheet.
  if (a < 0 || a < lst->ar1count) return;
  std::weak_ptr<UIView> weakSelf = sharedView();
  // Holds the view weakly, since the sheet may outlast it, and keeps the index that was pressed,
  // so a later scroll does not change which face is deleted.
  auto choose = [weakSelf, a](int button) {
    auto self = std::static_pointer_cast<CarView>(weakSelf.lock());
    if (!self) return;
    if (button == kEditButton) {
      DispatchQueue::main().after(0.2, [weakSelf] {
        auto view = std::static_pointer_cast<CarView>(weakSelf.lock());
        if (!view) return;
        if (auto owner = view->delegate.lock()) owner->editItem(view->tag());
      });
    } else if (button == kDeleteButton) {
      if (a >= static_cast<int>(self->lst->ar.size())) return;
      if (!self->lst->removeObj(self->lst->ar[a])) {
        showNotice("Delete", "The face could not be deleted.");
        return;
      }
      self->car->removeItemAtIndex(a, false);
      // An emptied catalogue has no item to go to.
      if (self->lst->ar.empty()) return;
      // The next face has moved into slot a. If the last one went, fixind wraps: deleting index 5
      // of 6 leaves 5 items, and 5 becomes 0.
      self->car->scrollToItemAtIndex(self->fixind(a), true);
    }
  };
  auto sheet =
      UIAlertController::alertControllerWithTitle("", "", UIAlertControllerStyleActionSheet);
  sheet->addAction(UIAlertAction::actionWithTitle(
      "Edit", UIAlertActionStyleDestructive, [choose](UIAlertAction&) { choose(kEditButton); }));
  sheet->addAction(UIAlertAction::actionWithTitle(
      "Delete", UIAlertActionStyleDefault, [choose](UIAlertAction&) { choose(kDeleteButton); }));
  sheet->addAction(UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyleCancel, nullptr));
  if (auto top = UIViewController::topMostViewController()) top->presentViewController(sheet, true);
}

int CarView::numberOfItemsInCarousel(Carousel&) {
  return lst ? static_cast<int>(lst->ar.size()) : 0;
}

UIViewPtr CarView::viewForItemAtIndex(Carousel&, int index, UIViewPtr reusing) {
  // The cast drops a fraction, so a height of 110.5 gives a side of 100. The item is 40 wider than
  // the image, 20 on each side.
  CGFloat s = static_cast<int>(bounds().size.height - 10);
  std::shared_ptr<UIImageView> image;
  if (reusing) {
    image = std::dynamic_pointer_cast<UIImageView>(reusing->viewWithTag(kImageTag));
  }
  if (!image) {
    reusing = std::make_shared<UIView>(CGRectMake(0, 5, s + 40, s));
    image = std::make_shared<UIImageView>(CGRectMake(20, 0, s, s));
    image->setTag(kImageTag);
    image->setContentMode(UIViewContentModeScaleAspectFill);
    image->setClipsToBounds(true);
    image->layer().setCornerRadius(5);
    reusing->addSubview(image);
  }
  // A recycled image may still carry the 0.8 scale or the border that updateSel gave it.
  image->setTransform(CGAffineTransformIdentity);
  image->layer().setBorderWidth(0);
  CarObjPtr face = lst ? lst->loadObj(index) : nullptr;
  image->setImage(face ? limitSize(face->image(), 512) : nullptr);
  return reusing;
}

void CarView::carouselCurrentItemIndexDidChange(Carousel&) { updateSel(); }

double CarView::itemSpacing(Carousel&, double defaultSpacing) { return defaultSpacing * 1.05; }
