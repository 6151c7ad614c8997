#pragma once
// Pane: the base widget. It has a rectangle on the page, the rectangle of the
// skin it currently shows, a parent, and the children it owns. The root pane
// (no parent) also owns the Canvas; every pane draws through the root's
// canvas. As a container the root dispatches the mouse: the first child under
// a press captures the following moves and the release, so a drag stays with
// the widget it started on wherever the pointer goes.
#include <cstdint>
#include <memory>
#include <vector>

#include "panel/Broadcaster.h"
#include "panel/PaneGeometry.h"

namespace veltrane {

class Canvas;

class Pane : public Broadcaster {
 public:
  // Derives the integer geometry; does not add itself to `parent`.
  Pane(uint32_t id, const PaneRect& rect, const PaneRect& source, Pane* parent);
  // Destroys the children in creation order, then the canvas.
  ~Pane() override;

  // DrawSelf, then every child's Draw in creation order.
  virtual void Draw();
  virtual bool Press(PanePoint point);
  virtual bool Drag(PanePoint point);
  virtual bool Release(PanePoint point);
  // Inclusive on all four sides.
  virtual bool Contains(PanePoint point) const;
  // What a right-click does to the widget; nothing by default.
  virtual bool ResetAction(PanePoint point);
  // Replaces the skin with a bitmap file and repaints this pane and its children.
  virtual void LoadSkinFile(const wchar_t* path);
  // Copies the skin under its own rectangle onto the page.
  virtual void DrawSelf();
  // Container dispatch to the children. MouseDown's result says whether the
  // page should capture the mouse, MouseUp's whether to release it.
  virtual bool MouseDown(PanePoint point);
  virtual bool MouseMove(PanePoint point);
  virtual bool MouseUp(PanePoint point);
  // Always false: a right-click never takes the mouse.
  virtual bool RightClick(PanePoint point);

  // Takes ownership; a pane already among the children is not added again.
  void AddChild(Pane* child);
  // Root only: takes ownership of the canvas and becomes its owner.
  void SetCanvas(Canvas* canvas);

  uint32_t Id() const { return id_; }
  const PaneRect& Rect() const { return rect_; }
  const PaneRect& Source() const { return source_; }
  Pane* Parent() const { return parent_; }
  Pane* CapturedChild() const { return captured_; }
  size_t ChildCount() const { return children_.size(); }
  Pane* Child(size_t index) const { return children_[index].get(); }

 protected:
  // The canvas of the root of this pane's tree, or null.
  Canvas* RootCanvas() const;

  uint32_t id_;
  PaneRect rect_;
  PaneRect source_;
  int32_t left_;
  int32_t top_;
  int32_t width_;
  int32_t height_;
  Pane* parent_;

 private:
  std::unique_ptr<Canvas> canvas_;
  Pane* captured_ = nullptr;
  std::vector<std::unique_ptr<Pane>> children_;
};

}  // namespace veltrane
