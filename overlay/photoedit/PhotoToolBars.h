#pragma once
// The photo editor's icon bars: the editor's two tool tabs, the crop tool's aspect row and the
// rotate tool's ratio bar. Each shows fixed items (title key, icon of the main bundle, tag).

#include <memory>
#include <vector>

#include "overlay/photoedit/PhotoRatioTable.h"
#include "ui/BRNTabBar.h"

// The bar's records for `items`.
std::vector<BRNItemInfo> photoBarRecords(const PhotoAspectItem* items, std::size_t count);

// An aspect row or ratio bar: 25-point icons over small white titles, the first item selected
// without telling the delegate (so a tap on it is not reported until another was chosen).
std::shared_ptr<BRNTabBar> makePhotoAspectBar(CGRect frame, const PhotoAspectItem* items,
                                              std::size_t count, UIColorPtr background,
                                              std::weak_ptr<BRNBarDelegate> delegate);
