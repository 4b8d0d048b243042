/*
 * Stores both settings, then passes the sizes to the subclass Init.
 */
#include "videocodec/video_encoder.h"

namespace videocodec {

bool CVideoEncoder::Init(int setting1, int setting2, int sourceWidth, int sourceHeight,
                         int targetWidth, int targetHeight) {
  m_nSetting1 = setting1;
  m_nSetting2 = setting2;
  // Assigned first, so the subclass Init already sees the new settings.
  return Init(sourceWidth, sourceHeight, targetWidth, targetHeight);
}

}  // namespace videocodec
