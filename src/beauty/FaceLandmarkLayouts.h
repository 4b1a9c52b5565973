#pragma once

#include "beauty/BeautyTypes.h"

#include <QList>
#include <vector>

// The GPU face filters read their own point layouts rather than the 468-point face mesh: the
// reshape filter a 106-point layout, the makeup filters the 111-point reference face. Both are
// flat x, y pairs normalised to the frame and clamped to 0..1; an empty vector means no layout.
namespace beauty {

std::vector<float> buildReshapeLandmarks(const QList<FaceLandmark> &mesh, int width, int height);
std::vector<float> buildMakeupLandmarks(const QList<FaceLandmark> &mesh, int width, int height);

} // namespace beauty
