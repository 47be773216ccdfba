/*
 * Reads camera parameters from three file forms and writes one of them: per-image XML, where each
 * POSITION or VIDEO element of a Root holds every field; XML whose GlobalInfo holds the fields
 * shared by the cameras listed after it, over one or more Root elements; and the line-based .pts
 * text form. loadPhotoParams picks a reader by extension and tries the per-image XML form before
 * the global one. Each reader reports why it failed through the thread-local readFailure, which
 * loadPhotoParams clears first and hands back as its reason. The remaining functions map between
 * image types and lens kinds and check whether a camera is plausible.
 */
#include "engine/params/PhotoParam.h"

#include <tinyxml.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

namespace
{

// Reads a double the way stream extraction does: leading blanks skipped, the longest
// valid prefix taken. An overflowing number reads as the largest finite value.
bool readDouble(const char* text, double& value)
{
    // An element without text, such as <HFOV/>, fails here; text after the number is ignored, so
    // "12mm" reads 12.
    if (!text)
        return false;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double v = 0;
    in >> v;
    // On failure the standard extraction stores 0 for text that is not a number, and plus or minus
    // the largest double for a number out of range, so only the latter is kept: "1e999" gives the
    // largest finite value, "abc" returns false.
    if (in.fail())
    {
        if (v != std::numeric_limits<double>::max() && v != -std::numeric_limits<double>::max())
            return false;
    }
    value = v;
    return true;
}

// Truncates toward zero, saturating to the int range.
int toInt(double v)
{
    // NaN becomes 0 and values beyond the int range clamp, because converting them directly is
    // undefined; anything else truncates: 3.9 gives 3, -3.9 gives -3, 1e12 gives INT_MAX.
    if (std::isnan(v))
        return 0;
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(v);
}

// What the last failed read found wrong (the element and its text), for the caller's message.
thread_local std::string readFailure;

bool childDouble(const TiXmlElement* parent, const char* name, double& value)
{
    // Only the first child of that name is read, and later duplicates are ignored. On failure
    // value is left untouched and the message reads like "GlobalInfo has no HFOV".
    const TiXmlElement* e = parent->FirstChildElement(name);
    if (!e)
    {
        readFailure = std::string(parent->Value()) + " has no " + name;
        return false;
    }
    if (!readDouble(e->GetText(), value))
    {
        const char* text = e->GetText();
        readFailure = std::string(parent->Value()) + " " + name + " '" + (text ? text : "") + "' is not a number";
        return false;
    }
    return true;
}

bool childInt(const TiXmlElement* parent, const char* name, int& value)
{
    double v;
    if (!childDouble(parent, name, v))
        return false;
    // A fractional value is truncated, so <CROPMODE>2.7</CROPMODE> reads 2.
    value = toInt(v);
    return true;
}

// Crop as stored in the files: left/top edges, right/bottom edges.
bool readCrop(const TiXmlElement* e, PhotoParam& p)
{
    // All four edges must read before p changes. Width is taken from the truncated left edge: left
    // 10.6 and right 100.2 give cropX 10 and width toInt(90.2) = 90.
    double left, right, top, bottom;
    if (!childDouble(e, "CROPLEFT", left) || !childDouble(e, "CROPRIGHT", right) ||
        !childDouble(e, "CROPTOP", top) || !childDouble(e, "CROPBOTTOM", bottom))
        return false;
    p.cropX = toInt(left);
    p.cropWidth = toInt(right - p.cropX);
    p.cropY = toInt(top);
    p.cropHeight = toInt(bottom - p.cropY);
    return true;
}

bool readLensCoefficients(const TiXmlElement* e, PhotoParam& p)
{
    // Stops at the first missing or non-numeric field; the coefficients read before it are already
    // stored in p.
    return childDouble(e, "Alpha", p.alpha) && childDouble(e, "Beta", p.beta) &&
           childDouble(e, "Gamma", p.gamma) && childDouble(e, "ShiftX", p.shiftX) &&
           childDouble(e, "ShiftY", p.shiftY) && childDouble(e, "ShearX", p.shearX) &&
           childDouble(e, "ShearY", p.shearY);
}

bool readPose(const TiXmlElement* e, PhotoParam& p)
{
    return childDouble(e, "YAW", p.yaw) && childDouble(e, "PITCH", p.pitch) &&
           childDouble(e, "ROLL", p.roll);
}

// The camera elements of a Root: its POSITION children, or else its VIDEO children.
const char* cameraElementName(const TiXmlElement* root)
{
    // POSITION wins when both kinds are present; null when neither is, which every caller turns
    // into a failure.
    if (root->FirstChildElement("POSITION"))
        return "POSITION";
    if (root->FirstChildElement("VIDEO"))
        return "VIDEO";
    return nullptr;
}

bool readImageElement(const TiXmlElement* e, PhotoParam& p)
{
    // The first field that fails decides readFailure; circle and pose are read only after the lens
    // and crop succeed.
    if (!childInt(e, "IMAGETYPE", p.imageType) || !childInt(e, "CROPMODE", p.cropMode) ||
        !childDouble(e, "HFOV", p.hfov) || !childDouble(e, "VFOV", p.vfov) ||
        !readLensCoefficients(e, p) || !readCrop(e, p))
        return false;
    return childInt(e, "CircleX", p.circleX) && childInt(e, "CircleY", p.circleY) &&
           childInt(e, "CircleR", p.circleR) && readPose(e, p);
}

bool readGlobalRoot(const TiXmlElement* root, std::vector<PhotoParam>& params)
{
    // One PhotoParam serves every camera of this Root: the shared fields are read once, each
    // camera overwrites only its crop (when not shared) and pose, and a copy is appended. Fields
    // this form never reads, such as the circle, stay as p was constructed.
    PhotoParam p;
    const TiXmlElement* global = root->FirstChildElement("GlobalInfo");
    if (!global)
    {
        readFailure = "Root has no GlobalInfo";
        return false;
    }
    if (!childInt(global, "IMAGETYPE", p.imageType) || !childInt(global, "CROPMODE", p.cropMode) ||
        !childDouble(global, "HFOV", p.hfov) || !childDouble(global, "VFOV", p.vfov))
        return false;
    // A CROPLEFT in GlobalInfo makes the crop shared, and then all four edges must be there;
    // without one, every camera element must carry its own crop.
    const bool sharedCrop = global->FirstChildElement("CROPLEFT") != nullptr;
    if (sharedCrop && !readCrop(global, p))
        return false;
    if (!readLensCoefficients(global, p))
        return false;
    const char* name = cameraElementName(root);
    if (!name)
    {
        readFailure = "Root has no POSITION or VIDEO element";
        return false;
    }
    for (const TiXmlElement* e = root->FirstChildElement(name); e; e = e->NextSiblingElement(name))
    {
        // The index counts the cameras already collected, earlier Roots included: after three
        // cameras in the first Root, a failure at the second Root's first camera reads "camera 3:
        // ...".
        if ((!sharedCrop && !readCrop(e, p)) || !readPose(e, p))
        {
            readFailure = "camera " + std::to_string(params.size()) + ": " + readFailure;
            return false;
        }
        params.push_back(p);
    }
    return true;
}

// Finds the first occurrence of letter outside double-quoted text (file names).
std::string::size_type findParameter(const std::string& line, char letter)
{
    // A quote toggles the quoted state, so in o n"yaw.jpg" y5 the search for y skips the file name
    // and lands on y5. The letter is matched anywhere outside quotes, not only at the start of a
    // token.
    bool quoted = false;
    for (std::string::size_type i = 0; i < line.size(); ++i)
    {
        if (line[i] == '"')
            quoted = !quoted;
        else if (!quoted && line[i] == letter)
            return i;
    }
    return std::string::npos;
}

bool hasParameters(const std::string& line, const char* letters)
{
    for (const char* c = letters; *c; ++c)
        if (findParameter(line, *c) == std::string::npos)
            return false;
    return true;
}

double readNumberOrZero(const std::string& text)
{
    // Takes the leading number, so "60 a0" reads 60. Text that is not a number reads as 0, and
    // unlike readDouble, so does a number out of range.
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double v = 0;
    in >> v;
    return in.fail() ? 0 : v;
}

// Text after the letter, cut at the line's first blank when that lies within it.
double parameterValue(const std::string& line, char letter)
{
    std::string::size_type pos = findParameter(line, letter);
    if (pos == std::string::npos)
        return 0;
    std::string::size_type start = pos + 1;
    // This is the line's first blank, which usually lies before the letter; the rest of the line
    // is then read, and extraction stops at the next blank. In "o v60 a0", v is at 2 and the first
    // blank at 1, so "60 a0" gives 60.
    std::string::size_type blank = line.find(' ');
    std::string text = (blank != std::string::npos && blank >= start) ? line.substr(start, blank - start)
                                                                       : line.substr(start);
    return readNumberOrZero(text);
}

bool parseLensLine(const std::string& line, PhotoParam& lens)
{
    // Callers pass only non-empty lines, so line[0] exists. A line starting with o that holds all
    // eight letters is a lens line.
    if (line[0] != 'o' || !hasParameters(line, "vabcdegt"))
        return false;
    lens.hfov = parameterValue(line, 'v');
    lens.alpha = parameterValue(line, 'a');
    lens.beta = parameterValue(line, 'b');
    lens.gamma = parameterValue(line, 'c');
    lens.shiftX = parameterValue(line, 'd');
    lens.shiftY = parameterValue(line, 'e');
    lens.shearX = parameterValue(line, 'g');
    lens.shearY = parameterValue(line, 't');
    return true;
}

bool parseImageLine(const std::string& line, PhotoParam& p)
{
    if (line[0] != 'o' || !hasParameters(line, "fypr"))
        return false;
    // f is rounded by adding 0.5 before truncation, so f2 gives toInt(2.5) = 2; that lens kind
    // then picks the image type.
    p.imageType = imageTypeOfLensKind(toInt(parameterValue(line, 'f') + 0.5));
    p.yaw = parameterValue(line, 'y');
    p.pitch = parameterValue(line, 'p');
    p.roll = parameterValue(line, 'r');

    // Without a C parameter, the crop fields of p stay as constructed.
    std::string::size_type c = findParameter(line, 'C');
    if (c != std::string::npos)
    {
        // The crop list ends at the first blank after the letter.
        std::string::size_type start = c + 1;
        std::string::size_type blank = line.find(' ', start);
        std::string list = line.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
        // The list is split at every comma and empty pieces are kept: "10,100,5,80" gives four
        // pieces, while "10,100" gives two and rejects the line.
        std::vector<std::string> pieces;
        std::string::size_type from = 0;
        while (true)
        {
            std::string::size_type comma = list.find(',', from);
            pieces.push_back(list.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
            if (comma == std::string::npos)
                break;
            from = comma + 1;
        }
        // Any other count rejects the whole line, even though y, p and r are already stored in p;
        // the caller then drops p.
        if (pieces.size() != 4)
            return false;
        double left = readNumberOrZero(pieces[0]), right = readNumberOrZero(pieces[1]);
        double top = readNumberOrZero(pieces[2]), bottom = readNumberOrZero(pieces[3]);
        // Here width and height come from the untruncated edges: "10,100,5,80" gives crop 10, 5,
        // 90, 75, and left 10.6 with right 100.2 gives width toInt(89.6) = 89.
        p.cropX = toInt(left);
        p.cropY = toInt(top);
        p.cropWidth = toInt(right - left);
        p.cropHeight = toInt(bottom - top);
    }
    return true;
}

// True when the file holds a byte other than a blank.
bool holdsNonBlank(const std::string& path)
{
    // A file that cannot be opened counts as all blank.
    std::ifstream in(path, std::ios::binary);
    char c;
    while (in.get(c))
    {
        if (!std::isspace(static_cast<unsigned char>(c)))
            return true;
    }
    return false;
}

// The document's first "Root" element; null when the file cannot be read or has none.
const TiXmlElement* loadRoot(TiXmlDocument& doc, const std::string& path)
{
    // After a failed parse the file is reread by holdsNonBlank to separate "no XML element" from a
    // plain XML error; other errors carry TinyXML's description, plus the line when one is known.
    if (!doc.LoadFile(path.c_str()))
    {
        // TinyXML calls text without an element an empty document, as it does a file of blanks.
        if (doc.ErrorId() == TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY && holdsNonBlank(path))
        {
            readFailure = "not a parameter file: no XML element";
            return nullptr;
        }
        readFailure = std::string("not readable as XML: ") + doc.ErrorDesc();
        if (doc.ErrorRow() > 0)
            readFailure += " at line " + std::to_string(doc.ErrorRow());
        return nullptr;
    }
    // Only the first Root is returned; loadXmlGlobalParams walks its siblings itself.
    const TiXmlElement* root = doc.FirstChildElement("Root");
    if (!root)
        readFailure = "no Root element";
    return root;
}

template <typename T>
void addTextElement(TiXmlElement* parent, const char* name, T value)
{
    // The classic locale keeps '.' as the decimal point whatever the global locale. Doubles get
    // the stream's default six significant digits, so 123.4567891 is saved as 123.457.
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    // LinkEndChild hands both new nodes to TinyXML, which deletes them along with the document.
    TiXmlElement* e = new TiXmlElement(name);
    e->LinkEndChild(new TiXmlText(out.str()));
    parent->LinkEndChild(e);
}

} // namespace

LensKind lensKindOfImageType(int imageType)
{
    // Drum and circular fisheyes both map to the circular kind; any unknown number is treated as
    // rectilinear.
    switch (imageType)
    {
    case ImageTypeFullFrameFishEye: return LensKindFullFrameFishEye;
    case ImageTypeDrumFishEye:
    case ImageTypeCircularFishEye: return LensKindCircularFishEye;
    default: return LensKindRectilinear;
    }
}

ImageType imageTypeOfLensKind(int lensKind)
{
    // Never yields the drum type; unknown kinds give rectilinear.
    switch (lensKind)
    {
    case LensKindCircularFishEye: return ImageTypeCircularFishEye;
    case LensKindFullFrameFishEye: return ImageTypeFullFrameFishEye;
    default: return ImageTypeRectilinear;
    }
}

bool toImageType(int number, ImageType& type)
{
    // Accepts only the four known numbers and leaves type unchanged for any other.
    switch (number)
    {
    case ImageTypeRectilinear:
    case ImageTypeFullFrameFishEye:
    case ImageTypeDrumFishEye:
    case ImageTypeCircularFishEye:
        type = static_cast<ImageType>(number);
        return true;
    default: return false;
    }
}

LensKind lensKindOfOptimiserFormat(int format)
{
    // Here the fallback is full-frame fisheye rather than rectilinear: any number other than the
    // rectilinear or circular kind, out-of-range ones included, gives full-frame.
    switch (format)
    {
    case LensKindRectilinear: return LensKindRectilinear;
    case LensKindCircularFishEye: return LensKindCircularFishEye;
    default: return LensKindFullFrameFishEye;
    }
}

LensKind lensKindOfSettingsLensType(int settingsLensType)
{
    // Only the two fisheye settings map to fisheye kinds; every other value is rectilinear.
    switch (settingsLensType)
    {
    case SettingsLensTypeFullFrame: return LensKindFullFrameFishEye;
    case SettingsLensTypeCircleFisheye: return LensKindCircularFishEye;
    default: return LensKindRectilinear;
    }
}

FovRange fovRangeOfLensKind(LensKind kind)
{
    // Both bounds are inclusive: rectilinear allows 1 to 179 degrees, fisheyes 60 to 360.
    if (kind == LensKindRectilinear)
        return {1.0, 179.0};
    return {60.0, 360.0};
}

bool isFovPossible(LensKind kind, double hfovDeg)
{
    const FovRange r = fovRangeOfLensKind(kind);
    return hfovDeg >= r.minDeg && hfovDeg <= r.maxDeg; // false for NaN too
}

std::string impossibleCameraReason(const PhotoParam& p, int srcWidth, int srcHeight)
{
    // An empty string means the camera is possible. The HFOV range is checked first; the crop is
    // checked only for the circular kind, which includes the drum type.
    const LensKind kind = lensKindOfImageType(p.imageType);
    // snprintf cuts longer messages to 255 characters.
    char text[256];
    if (!isFovPossible(kind, p.hfov))
    {
        const FovRange r = fovRangeOfLensKind(kind);
        std::snprintf(text, sizeof(text), "HFOV %g outside %g to %g for a %s lens", p.hfov, r.minDeg, r.maxDeg,
            kind == LensKindRectilinear ? "rectilinear" : "fisheye");
        return text;
    }
    if (kind == LensKindCircularFishEye)
    {
        // The crop holds the image circle, which may reach past the frame's edges; its
        // centre may not.
        const double cx = p.cropX + p.cropWidth / 2.0, cy = p.cropY + p.cropHeight / 2.0;
        // Crop 100, 50, 800, 800 in a 640x480 frame has its centre at (500, 450) and passes, even
        // though it extends past the frame; crop 400, 0, 600, 400 has centre x 700 and fails.
        if (p.cropWidth <= 0 || p.cropHeight <= 0 || cx < 0 || cy < 0 || cx >= srcWidth || cy >= srcHeight)
        {
            std::snprintf(text, sizeof(text), "crop %d %d %d %d (left, top, width, height) outside the %dx%d frame",
                p.cropX, p.cropY, p.cropWidth, p.cropHeight, srcWidth, srcHeight);
            return text;
        }
    }
    return std::string();
}

bool loadXmlImageParams(const std::string& path, std::vector<PhotoParam>& params)
{
    // params is cleared up front and again on any failure, so a failed load never leaves a partial
    // list.
    params.clear();
    TiXmlDocument doc;
    const TiXmlElement* root = loadRoot(doc, path);
    if (!root)
        return false;
    const char* name = cameraElementName(root);
    if (!name)
    {
        readFailure = "Root has no POSITION or VIDEO element";
        return false;
    }
    // Every sibling of the chosen name is a camera, in file order; on failure the camera's index
    // is put before the field's message.
    for (const TiXmlElement* e = root->FirstChildElement(name); e; e = e->NextSiblingElement(name))
    {
        PhotoParam p;
        if (!readImageElement(e, p))
        {
            readFailure = "camera " + std::to_string(params.size()) + ": " + readFailure;
            params.clear();
            return false;
        }
        params.push_back(p);
    }
    return true;
}

bool loadXmlGlobalParams(const std::string& path, std::vector<PhotoParam>& params)
{
    params.clear();
    TiXmlDocument doc;
    const TiXmlElement* root = loadRoot(doc, path);
    if (!root)
        return false;
    // Each sibling Root adds its cameras using its own GlobalInfo; a failure in any Root discards
    // the cameras of earlier Roots too.
    for (; root; root = root->NextSiblingElement("Root"))
    {
        if (!readGlobalRoot(root, params))
        {
            params.clear();
            return false;
        }
    }
    return true;
}

// Reports only through params and readFailure. Nothing before the marker line is parsed, and a
// file without that line yields no cameras.
void loadPtGuiParams(const std::string& path, std::vector<PhotoParam>& params)
{
    params.clear();
    std::ifstream in(path);
    if (!in)
    {
        readFailure = "cannot be opened";
        return;
    }
    std::string line;
    bool marker = false;
    while (std::getline(in, line))
    {
        if (line.size() >= 18 && line.find("ptGui project file") != std::string::npos)
        {
            marker = true;
            break;
        }
    }
    if (!marker)
    {
        readFailure = "no line 'ptGui project file'";
        return;
    }

    PhotoParam lens;
    bool lensFound = false;
    while (std::getline(in, line))
    {
        // Drops the carriage return that getline leaves in CRLF files, so that a blank line counts
        // as empty and is skipped.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // Only the first line that qualifies is taken as the lens; later lens-like lines are tried
        // as image lines like any other.
        if (!lensFound && parseLensLine(line, lens))
        {
            lensFound = true;
            continue;
        }
        PhotoParam p;
        if (parseImageLine(line, p))
            params.push_back(p);
    }
    // Without a lens line, every image line is dropped.
    if (!lensFound)
    {
        readFailure = "no lens line (o with v, a, b, c, d, e, g, t)";
        params.clear();
        return;
    }
    // No image line leaves params empty, which loadPhotoParams reports as a failure.
    if (params.empty())
        readFailure = "no image line";
    // Every image shares the lens's HFOV and coefficients; VFOV and the circle are never set by
    // this form.
    for (PhotoParam& p : params)
    {
        p.hfov = lens.hfov;
        p.alpha = lens.alpha;
        p.beta = lens.beta;
        p.gamma = lens.gamma;
        p.shiftX = lens.shiftX;
        p.shiftY = lens.shiftY;
        p.shearX = lens.shearX;
        p.shearY = lens.shearY;
    }
}

bool loadPhotoParams(const std::string& path, std::vector<PhotoParam>& params)
{
    std::string why;
    return loadPhotoParams(path, params, why);
}

bool loadPhotoParams(const std::string& path, std::vector<PhotoParam>& params, std::string& why)
{
    why.clear();
    // The extension is whatever follows the last dot and is compared case-sensitively, so a .PTS
    // file goes to the XML readers; a dot in a directory name also counts.
    std::string::size_type dot = path.rfind('.');
    if (dot == std::string::npos)
    {
        std::printf("Error in %s, file does not have extention\n", "loadPhotoParams");
        why = "no extension";
        return false;
    }
    // Cleared so that a message left on this thread by an earlier call is not reported.
    readFailure.clear();
    try
    {
        if (path.substr(dot + 1) == "pts")
            loadPtGuiParams(path, params);
        else if (!loadXmlImageParams(path, params))
        {
            // The global reader overwrites readFailure, so the per-image form's message is saved
            // first.
            const std::string imageFormFailure = readFailure;
            // a file without GlobalInfo is of the per-image form: its own failure is the one
            if (!loadXmlGlobalParams(path, params) && readFailure == "Root has no GlobalInfo")
                readFailure = imageFormFailure;
        }
    }
    catch (const std::exception& e)
    {
        // Exceptions from the readers, the strings or the vector, such as std::bad_alloc, end the
        // load with an empty list and the exception's text as the reason.
        params.clear();
        why = e.what();
        return false;
    }
    catch (...)
    {
        params.clear();
        why = "unreadable";
        return false;
    }
    // Success depends only on whether a camera was read; the reason is the reader's message, or
    // "no camera" when there is none.
    if (params.empty())
        why = readFailure.empty() ? "no camera" : readFailure;
    return !params.empty();
}

bool savePhotoParams(const std::string& path, const std::vector<PhotoParam>& params)
{
    try
    {
        TiXmlDocument doc;
        // Writes the per-image form with POSITION elements, holding every field loadXmlImageParams
        // reads; an empty list gives a Root without cameras, which that reader rejects.
        TiXmlElement* root = new TiXmlElement("Root");
        doc.LinkEndChild(root);
        for (const PhotoParam& p : params)
        {
            TiXmlElement* e = new TiXmlElement("POSITION");
            addTextElement(e, "IMAGETYPE", p.imageType);
            addTextElement(e, "CROPMODE", p.cropMode);
            addTextElement(e, "HFOV", p.hfov);
            addTextElement(e, "VFOV", p.vfov);
            addTextElement(e, "Alpha", p.alpha);
            addTextElement(e, "Beta", p.beta);
            addTextElement(e, "Gamma", p.gamma);
            addTextElement(e, "ShiftX", p.shiftX);
            addTextElement(e, "ShiftY", p.shiftY);
            addTextElement(e, "ShearX", p.shearX);
            addTextElement(e, "ShearY", p.shearY);
            addTextElement(e, "CROPLEFT", p.cropX);
            // The right and bottom edges are summed in long long, so a large crop position plus a
            // large size cannot overflow int.
            addTextElement(e, "CROPRIGHT", static_cast<long long>(p.cropX) + p.cropWidth);
            addTextElement(e, "CROPTOP", p.cropY);
            addTextElement(e, "CROPBOTTOM", static_cast<long long>(p.cropY) + p.cropHeight);
            addTextElement(e, "CircleX", p.circleX);
            addTextElement(e, "CircleY", p.circleY);
            addTextElement(e, "CircleR", p.circleR);
            addTextElement(e, "YAW", p.yaw);
            addTextElement(e, "PITCH", p.pitch);
            addTextElement(e, "ROLL", p.roll);
            root->LinkEndChild(e);
        }
        // False when TinyXML cannot write the file; an exception while the document is being built
        // also gives false.
        return doc.SaveFile(path.c_str());
    }
    catch (...)
    {
        return false;
    }
}
