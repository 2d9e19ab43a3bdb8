#pragma once
// The result screen: the swapped photo and the tools Swap (other direction), Fix (colour
// fix), Eyebrow, Faces and Shake (a random template on every device shake). Every change
// reruns the swap in the background while the application ignores touches and shakes;
// holding the photo shows it unswapped; Share hands the shown image on. Faces slides up a bar
// of every template, whose last cell imports a new template through the picker and the
// detection screen (or the point editor on the default shape).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/DetectViewController.h"
#include "app/PhotoImport.h"
#include "app/picker/PQImagePickerController.h"
#include "app/pointeditor/PointEditorViewController.h"
#include "faceswap/CarList.h"
#include "faceswap/Swapvex.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UIViewController.h"
#include "ui/BRNTabBar.h"

class QelFaceController : public UIViewController,
                          public BRNBarDelegate,
                          public PQImagePickerControllerDelegate,
                          public DetectDelegate,
                          public PointDelegate {
 public:
  struct Tool {
    const char* title;
    const char* iconField;
    std::int64_t tag;
    const char* iconShown;
  };
  static const std::vector<Tool>& tools();

  std::shared_ptr<Swapvex> tran;
  int ind = 0;
  int bswap = 0;
  int bfix = 0;
  int bbrow = 0;
  int bshake = 0;
  std::shared_ptr<BRNTabBar> tt;
  std::shared_ptr<UIImageView> vv;
  std::shared_ptr<UIButton> btv;
  UIImagePtr tr;
  std::shared_ptr<CarList> cl;
  std::vector<int> randar;

  void setTran(std::shared_ptr<Swapvex> swap) { tran = std::move(swap); }
  void setInd(int index) { ind = index; }

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

  // Tool bar delegate.
  UIImagePtr barIcon(int index) const;
  bool isButtonSelected(int index) const;
  int barButtonClicked(std::int64_t tag, int index);
  int barButtonClicked(BRNTabBar& bar, std::int64_t ptr, int index) override;
  std::optional<UIImagePtr> barIcon(BRNTabBar& bar, int ind) override;
  std::optional<int> isButtonSelected(BRNTabBar& bar, int ind) override;
  // Redraws the tools after a flag changed.
  void updateTools();

  // The template bar: `info` holds its records (one per template, then the import cell),
  // empty until the first Faces tap.
  std::shared_ptr<BRNTabBar> facett;
  std::vector<BRNItemInfo> info;
  void showFaces();
  void facedone();
  // A template cell: that template becomes the swap's, Swap and Fix go off.
  void chooseTemplate(int index);
  UIImagePtr templateIcon(int index);
  // After an import: a new bar with the new template chosen through it.
  void reloadBar();

  // Template import.
  void assetsPickerControllerDidFinishPickingAssets(PQImagePickerController& picker,
                                                    std::vector<PHAssetPtr> assets) override;
  void assetsPickerControllerDidCancel(PQImagePickerController& picker) override;
  void detectui(const UIImagePtr& image);
  void detectDone(const mm* points, const UIImagePtr& image) override;
  void tryImage(const UIImagePtr& image);
  void doneEdit(const PointArray& points, const UIImagePtr& im) override;

  void applyChange();
  void applyChange2();
  void shake();
  int randind();
  // True from the start of a swap rerun until its result is shown: touches and shakes wait.
  bool busy() const { return busy_; }

  bool canBecomeFirstResponder() const override { return true; }
  void motionBegan(UIEventSubtype motion, UIEvent* event) override;
  void motionEnded(UIEventSubtype motion, UIEvent* event) override;
  void motionCancelled(UIEventSubtype motion, UIEvent* event);

  void ondown();
  void onup();
  void backButtonPressed();
  void share();
  // The Instagram action: saves the image, then hands its identifier to Instagram's library.
  void shareToInstagram(const UIImagePtr& image);

 private:
  void rerun(bool withOverlay);
  void restoreBarButtons();
  std::shared_ptr<BRNTabBar> makeTemplateBar(CGRect frame);
  void addTemplate(CarObj& face);
  std::map<int, UIImagePtr> templateIcons_;
  void startBlink();
  void stopBlink();
  bool blinking_ = false;
  std::shared_ptr<std::function<void(bool)>> blinkStep_;
  bool busy_ = false;
};

// The address that opens Instagram's library at a saved picture.
std::string instagramLibraryURL(const std::string& localIdentifier);
// The alert title of the Instagram item where no application takes Instagram's links.
extern const char* const kInstagramUnavailableTitle;
