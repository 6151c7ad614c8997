/*
 * Draws a tree of widgets, parent first, and routes the mouse from a container to its children. A
 * press picks the child that gets the following moves and the release; without such a child those
 * calls return false and do nothing. Drawing climbs the parent links to the one canvas held at the
 * root and is skipped while there is none.
 */
#include "panel/Pane.h"

#include "panel/Canvas.h"

namespace veltrane {

Pane::Pane(uint32_t id, const PaneRect& rect, const PaneRect& source, Pane* parent)
    : id_(id),
      rect_(rect),
      source_(source),
      left_(static_cast<int32_t>(rect.left)),
      top_(static_cast<int32_t>(rect.top)),
      width_(static_cast<int32_t>(rect.right - rect.left + 1.0f)),
      height_(static_cast<int32_t>(rect.bottom - rect.top + 1.0f)),
      parent_(parent) {}

Pane::~Pane() {
  captured_ = nullptr;
  // Resetting one by one fixes the order, which the vector alone does not promise. The canvas goes
  // last, so it outlives the children that draw on it.
  for (std::unique_ptr<Pane>& child : children_) child.reset();
  children_.clear();
  canvas_.reset();
}

void Pane::Draw() {
  DrawSelf();
  for (std::unique_ptr<Pane>& child : children_) child->Draw();
}

bool Pane::Press(PanePoint) {
  return false;
}
bool Pane::Drag(PanePoint) {
  return false;
}
bool Pane::Release(PanePoint) {
  return false;
}
bool Pane::ResetAction(PanePoint) {
  return false;
}

bool Pane::Contains(PanePoint point) const {
  return rect_.left <= point.x && point.x <= rect_.right && rect_.top <= point.y && point.y <= rect_.bottom;
}

void Pane::LoadSkinFile(const wchar_t* path) {
  if (Canvas* canvas = RootCanvas()) canvas->LoadSkinFile(path);
  Draw();
}

void Pane::DrawSelf() {
  // Page and skin background share coordinates, so the same rectangle serves as source and
  // destination.
  if (Canvas* canvas = RootCanvas()) canvas->Blit(rect_, top_, left_);
}

bool Pane::MouseDown(PanePoint point) {
  if (children_.empty()) return false;
  // Dropping the old capture first leaves later moves and the release without a target when this
  // press hits no child.
  captured_ = nullptr;
  for (std::unique_ptr<Pane>& child : children_) {
    if (child->Contains(point)) {
      captured_ = child.get();
      break;
    }
  }
  // The child stays captured even when its Press returns false.
  return captured_ != nullptr ? captured_->Press(point) : false;
}

bool Pane::MouseMove(PanePoint point) {
  if (children_.empty() || captured_ == nullptr) return false;
  return captured_->Drag(point);
}

bool Pane::MouseUp(PanePoint point) {
  if (children_.empty() || captured_ == nullptr) return false;
  Pane* child = captured_;
  const bool result = child->Release(point);
  captured_ = nullptr;
  return result;
}

bool Pane::RightClick(PanePoint point) {
  if (children_.empty()) return false;
  // The target is kept apart from the captured child: a right-click during a
  // left-button drag must not end that drag, or the release that follows
  // would no longer tell the page to give the mouse capture back.
  for (std::unique_ptr<Pane>& child : children_) {
    if (child->Contains(point)) {
      child->ResetAction(point);
      break;
    }
  }
  return false;
}

void Pane::AddChild(Pane* child) {
  if (child == nullptr) return;
  for (std::unique_ptr<Pane>& existing : children_) {
    // A second unique_ptr to the same pane would delete it twice.
    if (existing.get() == child) return;
  }
  children_.emplace_back(child);
}

void Pane::SetCanvas(Canvas* canvas) {
  canvas_.reset(canvas);
  if (canvas_ != nullptr) canvas_->SetOwner(this);
}

Canvas* Pane::RootCanvas() const {
  const Pane* pane = this;
  while (pane->parent_ != nullptr) pane = pane->parent_;
  return pane->canvas_.get();
}

}  // namespace veltrane
