#pragma once
// SoftwareCanvas: the panel drawn into a pixel buffer of its own, 32 bits a
// pixel (0x00RRGGBB, top row first), from the same skin the property page
// blits. Skin copies and meter bars are exact copies and fills, as GDI's;
// labels come from the compiled-in LabelFont, blended white over what is
// below by each glyph pixel's coverage. The buffer is allocated once, at
// construction; drawing allocates nothing. Every drawing call widens a dirty
// rectangle, so a window face can push only what changed. Until it has a skin
// every drawing call does nothing, as GDI's canvas without DCs.
#include <cstdint>
#include <vector>

#include "panel/Canvas.h"
#include "panel/SkinImage.h"

namespace veltrane {

class SoftwareCanvas : public Canvas {
 public:
  // A width x height page, black until something is drawn.
  SoftwareCanvas(int32_t width, int32_t height);

  // The skin to draw from; false (and nothing changes) for an empty image.
  bool SetSkin(const SkinImage& skin);

  void Blit(const PaneRect& source, int32_t top, int32_t left) override;
  void DrawLabel(const PaneRect& rect, const char* text) override;
  void FillBar(const PaneRect& rect, int32_t brush) override;
  // Reads the BMP file at `path` as the new skin.
  void LoadSkinFile(const wchar_t* path) override;

  bool IsReady() const { return !skin_.Empty(); }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  const uint32_t* Pixels() const { return pixels_.data(); }
  uint32_t At(int32_t x, int32_t y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }
  const SkinImage& Skin() const { return skin_; }
  const wchar_t* SkinFilePath() const { return skinFilePath_; }

  // The smallest rectangle holding everything drawn since the last call, in
  // *area (inclusive); false when nothing was drawn.
  bool TakeDirty(PaneRect* area);

 private:
  void Touch(int32_t left, int32_t top, int32_t right, int32_t bottom);

  int32_t width_;
  int32_t height_;
  std::vector<uint32_t> pixels_;
  SkinImage skin_;
  wchar_t skinFilePath_[kPathCapacity] = {};
  bool dirty_ = false;
  int32_t dirtyLeft_ = 0, dirtyTop_ = 0, dirtyRight_ = 0, dirtyBottom_ = 0;
};

}  // namespace veltrane
