#pragma once

#include <string>
#include <vector>

// Lens kinds of PhotoParam::imageType, and the lens types the parameter calculation is given.
enum ImageType
{
    ImageTypeRectilinear = 0,
    ImageTypeFullFrameFishEye = 1,
    ImageTypeDrumFishEye = 2,
    ImageTypeCircularFishEye = 3
};

// Lens kinds as the parameter files number them (the 'f' of an image line) and as the lens
// model works with them. The numbers are the optimiser's image formats of these lenses.
enum LensKind
{
    LensKindRectilinear = 0,
    LensKindCircularFishEye = 2,
    LensKindFullFrameFishEye = 3
};

// Lens types as the application's settings number them (the order of its lens choice).
enum SettingsLensType
{
    SettingsLensTypeFullFrame = 0,
    SettingsLensTypeCircleFisheye = 1
};

// The conversions between them: drum and circular fisheye image types are both circular
// lenses; unknown values of either are rectilinear.
LensKind lensKindOfImageType(int imageType);
ImageType imageTypeOfLensKind(int lensKind);
// A number checked to be an ImageType: false, leaving `type` as it was, for any other.
bool toImageType(int number, ImageType& type);
// The lens of one of the optimiser's image formats: its rectilinear and circular fisheye,
// and a full-frame fisheye for every other format.
LensKind lensKindOfOptimiserFormat(int format);
// Full frame and circle fisheye; other numbers are rectilinear.
LensKind lensKindOfSettingsLensType(int settingsLensType);

// The horizontal fields of view, in degrees, a camera of a lens kind can have: 1 to 179 for
// a rectilinear lens, 60 to 360 for the fisheyes.
struct FovRange
{
    double minDeg;
    double maxDeg;
};
FovRange fovRangeOfLensKind(LensKind kind);
bool isFovPossible(LensKind kind, double hfovDeg);

// One camera's lens and pose. Crop and circle in source pixels, fields of view and
// angles in degrees, shifts in pixels. Zero-filled when default-made.
struct PhotoParam
{
    int imageType = 0;
    int cropMode = 0;
    int cropX = 0;
    int cropY = 0;
    int cropWidth = 0;
    int cropHeight = 0;
    int circleX = 0;
    int circleY = 0;
    int circleR = 0;
    double hfov = 0;
    double vfov = 0;
    double alpha = 0;
    double beta = 0;
    double gamma = 0;
    double shiftX = 0;
    double shiftY = 0;
    double shearX = 0;
    double shearY = 0;
    double yaw = 0;
    double pitch = 0;
    double roll = 0;
};

// Reads a parameter file, choosing the reader by the extension ("pts": project file of
// the panorama editor, anything else: the own XML forms). True when at least one camera
// was read.
bool loadPhotoParams(const std::string& path, std::vector<PhotoParam>& params);
// The same; on failure why says what is wrong: the camera, the element or line, the value.
bool loadPhotoParams(const std::string& path, std::vector<PhotoParam>& params, std::string& why);
// Empty when the camera can be rendered from frames of srcWidth x srcHeight; otherwise what
// rules it out: a field of view outside its lens kind's range, or for a circular fisheye an
// empty crop or one whose centre lies outside the frame.
std::string impossibleCameraReason(const PhotoParam& p, int srcWidth, int srcHeight);

// Writes the per-image XML form; false when the file cannot be written.
bool savePhotoParams(const std::string& path, const std::vector<PhotoParam>& params);

// The individual readers; every one empties the list first.
bool loadXmlImageParams(const std::string& path, std::vector<PhotoParam>& params);
bool loadXmlGlobalParams(const std::string& path, std::vector<PhotoParam>& params);
void loadPtGuiParams(const std::string& path, std::vector<PhotoParam>& params);
