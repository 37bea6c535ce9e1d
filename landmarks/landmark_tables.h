// The fixed point numbers behind the refinement and the region groups: the values every
// FaceLandmarker's tables start with. The library reads them only through a landmarker's own tables.
// Points 0-467 are the mesh in "output_mesh_identity" order, 468-472 the left iris and 473-477 the
// right iris.
#pragma once

#include <array>
#include <cstdint>

namespace fl {

constexpr int32_t kContourCount = 25;
constexpr int32_t kLeftBrowCount = 9;
constexpr int32_t kRightBrowCount = 9;
constexpr int32_t kLeftEyeCount = 21;
constexpr int32_t kRightEyeCount = 21;
constexpr int32_t kLeftEyeAreaCount = 30;
constexpr int32_t kRightEyeAreaCount = 30;
constexpr int32_t kNoseCount = 24;
constexpr int32_t kLipsCount = 40;
// All nine groups together.
constexpr int32_t kRegionPointCount = 209;

constexpr int32_t kLipsRefineCount = 80;
constexpr int32_t kEyeRefineCount = 71;
constexpr int32_t kIrisPointCount = 10;
constexpr int32_t kIrisDepthCount = 16;

inline constexpr std::array<int32_t, kContourCount> kContourIndices = {
    162, 127, 234, 93, 132, 58, 172, 136, 150, 149,
    176, 148, 152, 377, 400, 378, 379, 365, 397, 288,
    361, 323, 454, 356, 389,
};
inline constexpr std::array<int32_t, kLeftBrowCount> kLeftBrowIndices = {
    70, 63, 105, 66, 107, 55, 65, 52, 53,
};
inline constexpr std::array<int32_t, kRightBrowCount> kRightBrowIndices = {
    336, 296, 334, 293, 300, 283, 282, 295, 285,
};
// 16 eye-outline points, then the five left iris points.
inline constexpr std::array<int32_t, kLeftEyeCount> kLeftEyeIndices = {
    33, 246, 161, 160, 159, 158, 157, 173, 133, 155, 154, 153, 145, 144, 163, 7,
    468, 471, 470, 469, 472,
};
// 16 eye-outline points, then the five right iris points.
inline constexpr std::array<int32_t, kRightEyeCount> kRightEyeIndices = {
    362, 398, 384, 385, 386, 387, 388, 466, 263, 249, 390, 373, 374, 380, 381, 382,
    473, 476, 475, 474, 477,
};
// The left brow, then the left eye with its iris.
inline constexpr std::array<int32_t, kLeftEyeAreaCount> kLeftEyeAreaIndices = {
    70, 63, 105, 66, 107, 55, 65, 52, 53,
    33, 246, 161, 160, 159, 158, 157, 173, 133, 155, 154, 153, 145, 144, 163, 7,
    468, 471, 470, 469, 472,
};
// The right brow, then the right eye with its iris.
inline constexpr std::array<int32_t, kRightEyeAreaCount> kRightEyeAreaIndices = {
    336, 296, 334, 293, 300, 283, 282, 295, 285,
    362, 398, 384, 385, 386, 387, 388, 466, 263, 249, 390, 373, 374, 380, 381, 382,
    473, 476, 475, 474, 477,
};
inline constexpr std::array<int32_t, kNoseCount> kNoseIndices = {
    8, 168, 6, 197, 195, 5, 4, 236, 198, 209, 49, 129,
    64, 98, 97, 2, 326, 327, 294, 278, 279, 429, 420, 456,
};
inline constexpr std::array<int32_t, kLipsCount> kLipsIndices = {
    61, 185, 40, 39, 37, 0, 267, 269, 270, 409,
    291, 375, 321, 405, 314, 17, 84, 181, 91, 146,
    78, 191, 80, 81, 82, 13, 312, 311, 310, 415,
    308, 324, 318, 402, 317, 14, 87, 178, 88, 95,
};
// Entry k receives x and y of point k of "output_lips".
inline constexpr std::array<int32_t, kLipsRefineCount> kLipsRefineIndices = {
    61, 146, 91, 181, 84, 17, 314, 405, 321, 375,
    291, 185, 40, 39, 37, 0, 267, 269, 270, 409,
    78, 95, 88, 178, 87, 14, 317, 402, 318, 324,
    308, 191, 80, 81, 82, 13, 312, 311, 310, 415,
    76, 77, 90, 180, 85, 16, 315, 404, 320, 307,
    306, 184, 74, 73, 72, 11, 302, 303, 304, 408,
    62, 96, 89, 179, 86, 15, 316, 403, 319, 325,
    292, 183, 42, 41, 38, 12, 268, 271, 272, 407,
};
// Entry k receives x and y of point k of "output_left_eye"; it also covers the left brow.
inline constexpr std::array<int32_t, kEyeRefineCount> kLeftEyeRefineIndices = {
    33, 7, 163, 144, 145, 153, 154, 155, 133, 246, 161, 160, 159, 158, 157, 173,
    130, 25, 110, 24, 23, 22, 26, 112, 243, 247, 30, 29, 27, 28, 56, 190,
    226, 31, 228, 229, 230, 231, 232, 233, 244, 113, 225, 224, 223, 222, 221, 189,
    35, 124, 46, 53, 52, 65, 143, 111, 117, 118, 119, 120, 121, 128, 245, 156,
    70, 63, 105, 66, 107, 55, 193,
};
// Entry k receives x and y of point k of "output_right_eye"; it also covers the right brow.
inline constexpr std::array<int32_t, kEyeRefineCount> kRightEyeRefineIndices = {
    263, 249, 390, 373, 374, 380, 381, 382, 362, 466, 388, 387, 386, 385, 384, 398,
    359, 255, 339, 254, 253, 252, 256, 341, 463, 467, 260, 259, 257, 258, 286, 414,
    446, 261, 448, 449, 450, 451, 452, 453, 464, 342, 445, 444, 443, 442, 441, 413,
    265, 353, 276, 283, 282, 295, 372, 340, 346, 347, 348, 349, 350, 357, 465, 383,
    300, 293, 334, 296, 336, 285, 417,
};
// Points 0-4 of "output_left_iris", then points 0-4 of "output_right_iris".
inline constexpr std::array<int32_t, kIrisPointCount> kIrisIndices = {
    468, 469, 470, 471, 472,
    473, 474, 475, 476, 477,
};
// The left eyelid contour, whose mean depth the left iris points take.
inline constexpr std::array<int32_t, kIrisDepthCount> kLeftIrisDepthIndices = {
    33, 7, 163, 144, 145, 153, 154, 155, 133, 246, 161, 160, 159, 158, 157, 173,
};
// The right eyelid contour, whose mean depth the right iris points take.
inline constexpr std::array<int32_t, kIrisDepthCount> kRightIrisDepthIndices = {
    263, 249, 390, 373, 374, 380, 381, 382, 362, 466, 388, 387, 386, 385, 384, 398,
};

}  // namespace fl
