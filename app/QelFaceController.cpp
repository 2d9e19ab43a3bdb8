/*
 * Drives the result screen: taps and shakes change flags or the template on the main queue, and
 * rerun() turns those into a swap on a background queue whose picture comes back to vv. busy_ is
 * set for the length of that trip, so that the shared Swapvex in tran is not given another
 * template meanwhile. One delegate serves both bars, so the bar callbacks compare addresses to
 * tell tt from facett. An import runs from the picker through detectui() to detectDone(), or
 * through tryImage() to doneEdit(), and both ways end in addTemplate(). Callbacks that may run
 * after the screen is gone hold it weakly and check it first.
 */
#include "app/QelFaceController.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "app/Alerts.h"
#include "app/AppArt.h"
#include "app/AppEnvironment.h"
#include "app/QelSelectController.h"
#include "app/ScopeExit.h"
#include "app/ShakeSound.h"
#include "faceswap/ImageOperations.h"
#include "faceswap/PointFile.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/URLEncoding.h"
#include "platform/graphics/PicturesFolder.h"
#include "platform/media/PHImageManager.h"
#include "platform/ui/UIActivityViewController.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "ui/ColorConfig.h"
#include "ui/CommonActivity.h"
#include "ui/ShareOutcome.h"
#include "ui/TintedImage.h"
#include "ui/Xk2Device.h"

namespace {
// Tags count from 1, while the index given to barIcon() and isButtonSelected() is a position in
// tools() counting from 0: Fix is tag 2 at index 1. barButtonClicked() switches on the tag.
enum ToolTag : std::int64_t { kSwap = 1, kFix = 2, kEyebrow = 3, kFaces = 4, kShake = 5 };
// The platform's default length of a view animation block.
constexpr double kBarSlideSeconds = 0.2;
}  // namespace

// The identifier is a file name, so it is encoded: a character such as an ampersand would
// otherwise end the query value early.
std::string instagramLibraryURL(const std::string& localIdentifier) {
  return "instagram://library?LocalIdentifier=" + percentEncodeQueryValue(localIdentifier);
}

// The order is fixed: barIcon() and isButtonSelected() match their flags to these positions.
// iconField goes into the bar's record, but the icon drawn comes from iconShown, which is why
// Eyebrow carries mode.png and shows eyebrow.png.
const std::vector<QelFaceController::Tool>& QelFaceController::tools() {
  static const std::vector<Tool> table = {
      {"Swap", "swap.png", kSwap, "swap.png"},          {"Fix", "mode.png", kFix, "mode.png"},
      {"Eyebrow", "mode.png", kEyebrow, "eyebrow.png"}, {"Faces", "face1.png", kFaces, "face1.png"},
      {"Shake", "shake.png", kShake, "shake.png"},
  };
  return table;
}

// tran and ind are expected to be set before the view loads: the first picture and the start of
// the shake history are taken from them here. Without tran the photo area stays empty.
void QelFaceController::viewDidLoad() {
  CGRect screen = UIScreen::mainScreen().bounds();
  const CGFloat W = screen.size.width, H = screen.size.height;
  const CGFloat top = topSafeInset(), bottom = bottomSafeInset();
  std::weak_ptr<UIResponder> weakSelf = weak_from_this();
  auto self = [weakSelf] { return std::static_pointer_cast<QelFaceController>(weakSelf.lock()); };

  restoreBarButtons();
  navigationItem()->setTitle("Morvex");
  UIViewPtr root = view();
  root->setBackgroundColor(ColorConfig::mainColor());

  // The bar is 60 points plus the bottom inset: with H 800 and an inset of 34 it starts at 706 and
  // is 94 high, reaching the screen's edge.
  tt = BRNTabBar::createTabBar(CGRectMake(0, H - 60 - bottom, W, bottom + 60), 0);
  tt->setNocheck(1);
  tt->setMargin(CGRectMake(10, 10, 5, 9), CGSizeMake(25, 25), 7);
  tt->setTextColor(UIColor::whiteColor());
  tt->setDelegate2(std::dynamic_pointer_cast<BRNBarDelegate>(shared_from_this()));
  tt->setSelTxtColor(ColorConfig::topBarTintColor());
  std::vector<BRNItemInfo> records;
  for (const Tool& tool : tools()) {
    BRNItemInfo record{};
    // The record's fields are fixed arrays; snprintf cuts a longer text to fit and still ends it
    // with a zero.
    std::snprintf(record.title, sizeof record.title, "%s", tool.title);
    std::snprintf(record.icon, sizeof record.icon, "%s", tool.iconField);
    record.tag = tool.tag;
    records.push_back(record);
  }
  tt->setItems2(records.data(), static_cast<int>(records.size()));
  tt->setBackgroundColor(UIColor::colorWithRed(0.2, 0.2, 0.2, 1));
  root->addSubview(tt);

  // The photo ends 10 points above the tool bar: with H 800, top 20 and bottom 34 it starts at 74,
  // is 622 high and ends at 696, and the bar starts at 706.
  CGRect photo = CGRectMake(10, top + 54, W - 20, H - 124 - top - bottom);
  vv = std::make_shared<UIImageView>(photo);
  vv->setContentMode(UIViewContentModeScaleAspectFit);
  vv->setImage(tran ? tran->resultimg2() : nullptr);
  // tr keeps the current result while ondown() shows another picture in vv, so that onup() has
  // something to put back.
  tr = vv->image();
  root->addSubview(vv);

  // Same frame as the photo and added after it, so the button lies on top and gets the touches.
  btv = std::make_shared<UIButton>(photo);
  btv->addTarget(
      [self](UIControl&) {
        if (auto s = self()) s->ondown();
      },
      UIControlEventTouchDown);
  // A finger lifted outside or a cancelled touch must restore the result too, or the unswapped
  // photo would stay on screen.
  btv->addTarget(
      [self](UIControl&) {
        if (auto s = self()) s->onup();
      },
      UIControlEventTouchUpInside | UIControlEventTouchUpOutside | UIControlEventTouchCancel);
  root->addSubview(btv);

  cl = std::make_shared<CarList>("face2.bundle", "face2", "jpg",
                                 AppEnvironment::shared().detectFaceLandmarks);
  cl->load();

  becomeFirstResponder();
  AppEnvironment::shared().seedRandom(static_cast<std::uint32_t>(std::time(nullptr)));
  // The template already in use counts as drawn, so the first shake brings a different one when
  // there are at least two.
  randar = {ind};
}

// Builds n + 1 records tagged 0 to n, the last for the import cell: three templates give tags 0 to
// 3, and 3 opens the picker. Filling info also tells showFaces() that a bar exists; the caller
// adds the bar to the view.
std::shared_ptr<BRNTabBar> QelFaceController::makeTemplateBar(CGRect frame) {
  const int n = cl ? static_cast<int>(cl->ar.size()) : 0;
  info.assign(static_cast<std::size_t>(n) + 1, BRNItemInfo{});
  for (int i = 0; i <= n; ++i) info[static_cast<std::size_t>(i)].tag = i;
  auto bar = BRNTabBar::createTabBar(frame, 0);
  bar->setNocheck(1);
  bar->setTintColor(ColorConfig::topBarTintColor());
  bar->setMargin(CGRectMake(10, 10, 5, 1), CGSizeMake(80, 80), 2);
  bar->setTextColor(UIColor::whiteColor());
  bar->setDelegate2(std::dynamic_pointer_cast<BRNBarDelegate>(shared_from_this()));
  // The delegate answers for the bar it knows as facett.
  facett = bar;
  bar->setItems2(info.data(), static_cast<int>(info.size()));
  bar->setBackgroundColor(UIColor::colorWithRed(0.2, 0.2, 0.2, 1));
  return bar;
}

// The bar is built on the first call only; later calls slide the same one up again, since
// facedone() moves it away without removing it.
void QelFaceController::showFaces() {
  CGRect screen = UIScreen::mainScreen().bounds();
  const CGFloat W = screen.size.width, H = screen.size.height;
  const CGFloat bottom = bottomSafeInset();
  if (info.empty()) {
    auto bar = makeTemplateBar(CGRectMake(0, H - 100 - bottom, W, bottom + 100));
    bar->selectItemPtr(ind, 0);
    view()->addSubview(bar);
  }
  // Puts the bar below the screen's edge before the animation, which then has a distance to cover
  // back to the identity transform.
  facett->setTransform(CGAffineTransformMakeTranslation(0, bottom + 100));
  std::shared_ptr<BRNTabBar> bar = facett, tools = tt;
  UIView::animateWithDuration(kBarSlideSeconds, [bar, tools] {
    bar->setTransform(CGAffineTransformIdentity);
    tools->setTransform(CGAffineTransformMakeTranslation(0, 60));
  });
  std::weak_ptr<UIResponder> weakSelf = weak_from_this();
  navigationItem()->setLeftBarButtonItem(nullptr);
  // With the left item gone, the navigation bar would otherwise show its own back button beside
  // Done.
  navigationItem()->setHidesBackButton(true);
  navigationItem()->setRightBarButtonItem(
      std::make_shared<UIBarButtonItem>("Done", UIBarButtonItemStylePlain, [weakSelf] {
        if (auto s = std::static_pointer_cast<QelFaceController>(weakSelf.lock())) s->facedone();
      }));
}

// Used at load and again by facedone(), because showFaces() replaces both items while the template
// bar is open.
void QelFaceController::restoreBarButtons() {
  std::weak_ptr<UIResponder> weakSelf = weak_from_this();
  auto self = [weakSelf] { return std::static_pointer_cast<QelFaceController>(weakSelf.lock()); };
  navigationItem()->setLeftBarButtonItem(std::make_shared<UIBarButtonItem>(
      artNamed("backbutton.png"), UIBarButtonItemStylePlain, [self] {
        if (auto s = self()) s->backButtonPressed();
      }));
  navigationItem()->setRightBarButtonItem(
      std::make_shared<UIBarButtonItem>(artNamed("share.png"), UIBarButtonItemStylePlain, [self] {
        if (auto s = self()) s->share();
      }));
}

// Mirrors showFaces(). The buttons come back even when there is no template bar to slide away.
void QelFaceController::facedone() {
  restoreBarButtons();
  if (!facett) return;
  const CGFloat bottom = bottomSafeInset();
  std::shared_ptr<BRNTabBar> bar = facett, tools = tt;
  UIView::animateWithDuration(kBarSlideSeconds, [bar, tools, bottom] {
    bar->setTransform(CGAffineTransformMakeTranslation(0, bottom + 100));
    tools->setTransform(CGAffineTransformIdentity);
  });
}

// The busy check has to come before addCar2(): rerun() would refuse while busy, but by then the
// swap would already hold the new template under a running job. Loading comes before any change,
// so an unreadable template leaves ind, the stored index and the swap as they were.
void QelFaceController::chooseTemplate(int index) {
  if (busy_ || !cl || !tran) return;
  CarObjPtr obj = cl->loadObj(index);
  if (!obj) {
    showNotice("Template", "The template could not be read.");
    return;
  }
  ind = index;
  QelSelectController::setInt(ind, "face2ind");
  tran->addCar2(obj);
  // Cleared before applyChange(), because rerun() copies the flags when it starts. Eyebrow and
  // Shake keep their state.
  bswap = 0;
  bfix = 0;
  applyChange();
}

// Index n is the import cell, so with three templates index 3 gives addface.png; anything outside
// 0 to n gives null.
UIImagePtr QelFaceController::templateIcon(int index) {
  const int n = cl ? static_cast<int>(cl->ar.size()) : 0;
  if (index == n) return artNamed("addface.png");
  if (index < 0 || index > n) return nullptr;
  // A cell scrolled back into view should not decode its full-size photo again.
  if (auto found = templateIcons_.find(index); found != templateIcons_.end()) return found->second;
  CarObjPtr face = cl->loadObj(index);
  UIImagePtr icon = face ? limitSq(face->image(), 240) : nullptr;
  // A null from a failed load is kept as well, so a broken template is not read again until
  // reloadBar() clears the map.
  templateIcons_[index] = icon;
  return icon;
}

// Runs after a template was added, so the record count, and with it the import cell's tag, has
// grown by one. Icons are keyed by index and are dropped because the list behind those indexes has
// changed.
void QelFaceController::reloadBar() {
  if (facett) facett->removeFromSuperview();
  templateIcons_.clear();
  CGRect screen = UIScreen::mainScreen().bounds();
  const CGFloat W = screen.size.width, H = screen.size.height;
  const CGFloat bottom = bottomSafeInset();
  auto bar = makeTemplateBar(CGRectMake(0, H - 100 - bottom, W, 100));
  view()->addSubview(bar);
  // The new template is taken to be the last one, just before the import cell: four templates make
  // five records, and 5 - 2 selects index 3.
  ind = static_cast<int>(info.size()) - 2;
  bar->selectItemPtr(ind, 1);
}

void QelFaceController::assetsPickerControllerDidFinishPickingAssets(
    PQImagePickerController& picker, std::vector<PHAssetPtr> assets) {
  // Closed without animation and first, as the detection screen is presented from this same screen
  // soon after.
  picker.dismissViewController(false);
  if (assets.empty()) return;
  std::weak_ptr<UIResponder> weakSelf = weak_from_this();
  getVideo(assets.front(), [weakSelf](PickedMediaPtr media) {
    if (!media || media->mediaType != PHAssetMediaTypeImage) return;
    // A photo's bytes arrive synchronously inside getVideo(); queueing the import lets the
    // picker's callback return first and meets importPickedPhoto()'s need for the main queue.
    DispatchQueue::main().async([weakSelf, media] {
      auto self = std::static_pointer_cast<QelFaceController>(weakSelf.lock());
      if (!self) return;
      // A null image has already been explained by an alert, so nothing more is said here.
      if (UIImagePtr image = importPickedPhoto(*media)) self->detectui(image);
    });
  });
}

void QelFaceController::assetsPickerControllerDidCancel(PQImagePickerController&) {
  std::printf("template picker cancelled\n");
  std::fflush(stdout);
}

// The answer comes back through detectDone(), with the points or with null.
void QelFaceController::detectui(const UIImagePtr& image) {
  auto screen = std::make_shared<DetectViewController>();
  screen->setImage(image);
  screen->setDelegate(std::dynamic_pointer_cast<DetectDelegate>(shared_from_this()));
  presentStyled(*this, screen);
}

// Null points mean no face was found; the user may then place the points by hand through
// tryImage(). Otherwise photo and points become a template at once.
void QelFaceController::detectDone(const mm* points, const UIImagePtr& image) {
  if (!points) {
    std::weak_ptr<UIResponder> weakSelf = weak_from_this();
    showNoFaceAlert([weakSelf, image] {
      if (auto self = std::static_pointer_cast<QelFaceController>(weakSelf.lock())) {
        self->tryImage(image);
      }
    });
    return;
  }
  CarObj face;
  face.setImage(image);
  mm copy = *points;
  // The points belong to the caller and are const, so the count is limited in a copy: a negative
  // one becomes 0, one above kPointCapacity becomes kPointCapacity.
  copy.np = std::clamp(copy.np, 0, kPointCapacity);
  face.setPos(copy);
  addTemplate(face);
}

// Opens the editor on the default shape; the edited points return through doneEdit(). Without a
// usable shape no editor opens and the reason is shown.
void QelFaceController::tryImage(const UIImagePtr& image) {
  std::string why;
  auto editor = makeDefaultShapeEditor(
      image, std::dynamic_pointer_cast<PointDelegate>(shared_from_this()), &why);
  if (!editor) {
    showDefaultShapeAlert(why);
    return;
  }
  presentEditor(*this, editor);
}

void QelFaceController::doneEdit(const PointArray& points, const UIImagePtr& im) {
  // A coordinate that is not finite makes the whole set fail, so no template is stored from it;
  // points past the 256th are dropped.
  std::optional<mm> set = posForArray(points);
  if (!set) {
    showNotice("Feature Editor", "The edited points could not be stored.");
    return;
  }
  CarObj face;
  face.setImage(im);
  face.setPos(*set);
  addTemplate(face);
}

// Both import paths end here. The bar is rebuilt only after a successful store, because
// reloadBar() counts the templates in cl.
void QelFaceController::addTemplate(CarObj& face) {
  if (!cl || !cl->addObj(face)) {
    showNotice("Template", "The template could not be stored.");
    return;
  }
  reloadBar();
}

void QelFaceController::viewDidAppear(bool animated) {
  // Shakes reach the screen that is first responder.
  becomeFirstResponder();
}

UIImagePtr QelFaceController::barIcon(int index) const {
  // One entry for each position in tools(). Faces has no on state, so its entry is a filler that
  // keeps Shake at index 4.
  const bool flags[] = {bswap != 0, bfix != 0, bbrow != 0, false, bshake != 0};
  if (index < 0 || index >= static_cast<int>(tools().size()) || index == 3) {
    return artNamed("face1.png");
  }
  const std::string name = tools()[index].iconShown;
  UIImagePtr icon = artNamed(name);
  if (!flags[index]) return icon;
  UIImagePtr tinted = PQF_createTintedImage(icon, ColorConfig::topBarTintColor());
  // Tinting makes a new image, so it gets a name of its own, such as "eyebrow.png (tinted)" while
  // Eyebrow is on.
  rememberArtName(tinted, name + " (tinted)");
  return tinted;
}

// Takes the position, not the tag. Faces at 3 falls to the default, since it opens a bar and is
// never on.
bool QelFaceController::isButtonSelected(int index) const {
  switch (index) {
    case 0:
      return bswap != 0;
    case 1:
      return bfix != 0;
    case 2:
      return bbrow != 0;
    case 4:
      return bshake != 0;
    default:
      return false;
  }
}

// An empty optional means the bar is not one of this screen's; a null image inside a filled one
// means the bar is known but the cell has no icon.
std::optional<UIImagePtr> QelFaceController::barIcon(BRNTabBar& bar, int ind) {
  if (&bar == facett.get()) return templateIcon(ind);
  if (&bar != tt.get()) return std::nullopt;
  return barIcon(ind);
}

// The comparison and the flag are joined before the choice, so 1 comes only from a switched-on
// tool in tt; template cells get 0.
std::optional<int> QelFaceController::isButtonSelected(BRNTabBar& bar, int ind) {
  return &bar == tt.get() && isButtonSelected(ind) ? 1 : 0;
}

int QelFaceController::barButtonClicked(BRNTabBar& bar, std::int64_t ptr, int index) {
  if (&bar == facett.get()) {
    // The count is read at each click, so the cell with tag n is the import cell for the list as
    // it is now.
    const int n = cl ? static_cast<int>(cl->ar.size()) : 0;
    if (ptr == n) {
      auto picker = makePhotoPicker(
          std::dynamic_pointer_cast<PQImagePickerControllerDelegate>(shared_from_this()));
      // A full-screen presentation covers the whole stack, so the navigation controller presents
      // the picker when there is one.
      modalHost(*this).presentViewController(picker, true);
    } else if (ptr >= 0 && ptr < n) {
      chooseTemplate(static_cast<int>(ptr));
    }
    return 0;
  }
  return &bar == tt.get() ? barButtonClicked(ptr, index) : 0;
}

void QelFaceController::updateTools() {
  if (!tt) return;
  for (const Tool& tool : tools()) tt->updateItemPtr(tool.tag);
}

// Each toggle is stored before applyChange(), which reads the flags when it starts. A tap while
// busy is dropped, not queued.
int QelFaceController::barButtonClicked(std::int64_t tag, int index) {
  if (busy_) return 0;
  switch (tag) {
    case kSwap:
      bswap = !bswap;
      applyChange();
      break;
    case kFix:
      bfix = !bfix;
      applyChange();
      break;
    case kEyebrow:
      bbrow = !bbrow;
      applyChange();
      break;
    case kFaces:
      showFaces();
      break;
    case kShake:
      bshake = !bshake;
      // Shake needs its own redraw because switching it off starts no rerun. Switching it on also
      // draws a template right away, and shake() needs bshake already set for that.
      updateTools();
      if (bshake) shake();
      break;
    default:
      applyChange();
  }
  return 0;
}

void QelFaceController::applyChange() { rerun(true); }

void QelFaceController::applyChange2() { rerun(false); }

// Must start on the main queue, since it touches the bar and busy_. Both callers come here, and
// only the overlay differs: a shake shows the blinking photo instead. A call while busy does
// nothing.
void QelFaceController::rerun(bool withOverlay) {
  if (busy_ || !tran) return;
  updateTools();
  busy_ = true;
  UIApplication::sharedApplication().beginIgnoringInteractionEvents();
  if (withOverlay) showSwapProgress("Morvex...");
  std::weak_ptr<UIResponder> weakSelf = weak_from_this();
  // The job holds the swap itself, so it can finish after the screen is gone.
  std::shared_ptr<Swapvex> swap = tran;
  // Copied now, so the background job reads no member of the screen and a later change cannot
  // reach a swap already under way.
  const bool direction = bswap != 0, fix = bfix != 0, brow = bbrow != 0;
  DispatchQueue::global().async([weakSelf, swap, direction, fix, brow, withOverlay] {
    UIImagePtr result = direction ? swap->doTrans1(fix, brow) : swap->doTrans2(fix, brow);
    DispatchQueue::main().async([weakSelf, result, withOverlay] {
      auto self = std::static_pointer_cast<QelFaceController>(weakSelf.lock());
      // Runs on every way out of this block, also when the screen is gone or the swap gave
      // nothing. Each beginIgnoringInteractionEvents() needs its end, or the whole application
      // would stay deaf to touches.
      ScopeExit done([self, withOverlay] {
        if (withOverlay) hideSwapProgress();
        if (self) self->busy_ = false;
        UIApplication::sharedApplication().endIgnoringInteractionEvents();
      });
      if (!self) return;
      if (!withOverlay) self->stopBlink();
      // On failure vv and tr keep the previous picture.
      if (!result) {
        showNotice("Swap failed", "The faces could not be swapped this way.");
        return;
      }
      self->vv->setImage(result);
      // Set together with vv, so that a press and release after this brings back the new result.
      self->tr = result;
    });
  });
}

// The draw happens when the motion begins; the end is only logged. shake() itself checks that the
// tool is on and no swap is running.
void QelFaceController::motionBegan(UIEventSubtype motion, UIEvent* event) {
  std::printf("开始摇动\n");
  std::fflush(stdout);
  shake();
}

void QelFaceController::motionCancelled(UIEventSubtype motion, UIEvent* event) {
  std::printf("取消摇动\n");
  std::fflush(stdout);
}

void QelFaceController::motionEnded(UIEventSubtype motion, UIEvent* event) {
  if (motion == UIEventSubtypeMotionShake) {
    std::printf("摇动结束\n");
    std::fflush(stdout);
  }
}

void QelFaceController::startBlink() {
  if (!vv) return;
  blinking_ = true;
  std::weak_ptr<UIView> weakView = vv;
  // One fade out and back per two seconds until the new result arrives; the screen owns the
  // step, so a popped screen ends the blink.
  blinkStep_ = std::make_shared<std::function<void(bool)>>();
  // The step captures itself weakly: a strong pointer would make it own itself, and resetting
  // blinkStep_ could then never end the blink.
  std::weak_ptr<std::function<void(bool)>> weakStep = blinkStep_;
  *blinkStep_ = [weakView, weakStep](bool toClear) {
    auto photo = weakView.lock();
    if (!photo || weakStep.expired()) return;
    UIView::animateWithDuration(
        1.0, 0, UIViewAnimationOptionCurveEaseInOut,
        [photo, toClear] { photo->setAlpha(toClear ? 0 : 1); },
        [weakStep, toClear](bool finished) {
          // The next half starts only after a completed one: true fades to 0, the following false
          // back to 1. Removed animations report unfinished, which breaks the chain.
          auto step = weakStep.lock();
          if (finished && step) (*step)(!toClear);
        });
  };
  (*blinkStep_)(true);
}

void QelFaceController::stopBlink() {
  blinking_ = false;
  // Dropped before the animations are removed, so a completion run by the removal finds no step to
  // continue with. The alpha is then set back, as the photo may be half faded.
  blinkStep_.reset();
  if (!vv) return;
  vv->removeAllAnimations();
  vv->setAlpha(1);
}

// The busy check stands before startBlink(), because rerun() would return early while busy and
// nothing would stop the new blink.
void QelFaceController::shake() {
  if (!bshake || busy_ || !cl) return;
  playShakeSound();
  startBlink();
  ind = randind();
  QelSelectController::setInt(ind, "face2ind");
  CarObjPtr next = cl->loadObj(ind);
  if (!next) {
    // No rerun follows a failed load, so the blink has to be ended here.
    stopBlink();
    return;
  }
  tran->addCar2(next);
  bswap = 0;
  bfix = 0;
  // Has to be the variant without the overlay: only that one stops the blink when the result
  // arrives.
  applyChange2();
}

// Draws without repeats until every template had its turn. With three templates and randar {0},
// two shakes give 1 and 2 in some order; if 2 came last, the list restarts as {2} and the next
// draw is 0 or 1.
int QelFaceController::randind() {
  const int n = cl ? static_cast<int>(cl->ar.size()) : 0;
  // With fewer than two templates there is nothing else to draw.
  if (n < 2) return ind;
  if (static_cast<int>(randar.size()) >= n) {
    randar.clear();
    randar.push_back(ind);
  }
  // Ends because randar holds fewer than n entries here, so at least one index from 0 to n - 1 is
  // still free.
  for (;;) {
    int r = static_cast<int>(AppEnvironment::shared().random() % static_cast<std::uint32_t>(n));
    if (std::find(randar.begin(), randar.end(), r) == randar.end()) {
      randar.push_back(r);
      return r;
    }
  }
}

void QelFaceController::ondown() {
  if (!tran) return;
  // The choice matches rerun(): the direction that runs doTrans1() shows faceimg1(), the other
  // faceimg2(). tr is left alone for onup().
  vv->setImage(bswap ? tran->faceimg1() : tran->faceimg2());
}

void QelFaceController::onup() { vv->setImage(tr); }

void QelFaceController::backButtonPressed() {
  if (auto navigation = navigationController()) navigation->popViewControllerAnimated(true);
}

// Shares the picture shown at the tap; the captured pointer keeps the Instagram item on that same
// image even if vv changes later.
void QelFaceController::share() {
  UIImagePtr image = vv ? vv->image() : nullptr;
  if (!image) return;
  std::weak_ptr<UIResponder> weakSelf = weak_from_this();
  auto instagram = CommonActivity::initWithTitle(
      "Instagram", UIImage::imageNamed("act_instagram.png"), "instagram.app", [weakSelf, image] {
        if (auto s = std::static_pointer_cast<QelFaceController>(weakSelf.lock())) {
          s->shareToInstagram(image);
        }
      });
  auto sheet = std::make_shared<UIActivityViewController>(
      std::vector<UIActivityItem>{UIActivityItem::image(image)},
      std::vector<UIActivityPtr>{instagram});
  sheet->setExcludedActivityTypes({UIActivityTypeAssignToContact, UIActivityTypePrint});
  sheet->setCompletionWithItemsHandler(showShareOutcome);
  presentViewController(sheet, true);
}

// A const at namespace scope is private to its source file by default; the extern declaration in
// the included header makes it visible to others.
const char* const kInstagramUnavailableTitle = "Instagram is not available here";

// Saving runs in the background, alerts and links on the main queue. The blocks capture the image
// and the save result but not the screen, so the action completes even after the user has gone
// back.
void QelFaceController::shareToInstagram(const UIImagePtr& image) {
  // The photo library's change runs on its own queue; the identifier is the saved file's name
  // in the Pictures folder.
  DispatchQueue::global().async([image] {
    PicturesSave save = saveImageToPicturesFolder(image);
    DispatchQueue::main().async([save] {
      // Without a saved file there is no identifier to hand on, so the reason is shown and no link
      // is opened.
      if (!save.saved()) {
        alertPictureNotSaved(save.why);
        return;
      }
      const std::string url = instagramLibraryURL(save.name);
      if (UIApplication::sharedApplication().openURL(url)) return;
      // No Instagram here: the copy is still in the Pictures folder, and the user is told so
      // rather than left wondering what the item did.
      std::fprintf(stderr, "Instagram: no application here opens %s; the image is saved as %s\n",
                   url.c_str(), save.name.c_str());
      showNotice(kInstagramUnavailableTitle,
                 "The picture was saved as " + save.name + " in " + save.folder +
                     ". Handing it to Instagram is not available on this computer.");
    });
  });
}
