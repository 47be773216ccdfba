/*
 * Exercises reading and writing camera parameter lists. loadPhotoParams picks a reader by file
 * extension and reads the per-image XML form, the form with one shared GlobalInfo lens per root,
 * or PTGui text; a broken or missing file gives false and an empty list. savePhotoParams writes
 * the per-image form back with six significant digits. A fixture gives each test its own temporary
 * directory, and helpers build XML elements from parts so single fields can be altered or left
 * out. The log callback and the conversions and field-of-view limits between lens encodings are
 * tested at the end.
 */
#include "engine/log/Log.h"
#include "engine/params/PhotoParam.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace
{

// Each test gets a fresh directory under the system temp path, named from the process id and the
// test name so concurrent runs and tests do not share files; TearDown removes it with everything
// written into it.
class ParamFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("ztvo_params_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes text to a file in the test directory and returns its path. The temporary ofstream
    // closes at the end of the statement, so the file is complete before it is read.
    std::string write(const std::string& name, const std::string& text)
    {
        std::string path = (dir / name).string();
        std::ofstream(path) << text;
        return path;
    }

    fs::path dir;
};

// Builds one camera element with every per-image field. hfov goes in as raw text so tests can feed
// malformed numbers, CROPLEFT 10.9 and CROPRIGHT 110.5 make truncation visible, and withRoll false
// drops the ROLL field.
std::string imageElement(const std::string& name, double yaw, bool withRoll = true,
                         const std::string& hfov = "180")
{
    std::string s = "<" + name + "><IMAGETYPE>3</IMAGETYPE><CROPMODE>1</CROPMODE><HFOV>" + hfov +
                    "</HFOV><VFOV>120</VFOV><Alpha>0.01</Alpha><Beta>-0.02</Beta><Gamma>0.03</Gamma>"
                    "<ShiftX>1.5</ShiftX><ShiftY>-2.5</ShiftY><ShearX>0</ShearX><ShearY>0</ShearY>"
                    "<CROPLEFT>10.9</CROPLEFT><CROPRIGHT>110.5</CROPRIGHT><CROPTOP>0</CROPTOP>"
                    "<CROPBOTTOM>1080</CROPBOTTOM><CircleX>960</CircleX><CircleY>540</CircleY>"
                    "<CircleR>500</CircleR><YAW>" + std::to_string(yaw) + "</YAW><PITCH>5</PITCH>";
    if (withRoll)
        s += "<ROLL>-3</ROLL>";
    return s + "</" + name + ">";
}

// The shared lens block of the GlobalInfo form. crop adds a 420–1500 by 0–1080 crop, and cropTop
// false leaves out CROPTOP to build an incomplete crop.
std::string globalInfo(double hfov, bool crop, bool cropTop = true)
{
    std::string s = "<GlobalInfo><IMAGETYPE>2</IMAGETYPE><CROPMODE>0</CROPMODE><HFOV>" + std::to_string(hfov) +
                    "</HFOV><VFOV>0</VFOV>";
    if (crop)
    {
        s += "<CROPLEFT>420</CROPLEFT><CROPRIGHT>1500</CROPRIGHT>";
        if (cropTop)
            s += "<CROPTOP>0</CROPTOP>";
        s += "<CROPBOTTOM>1080</CROPBOTTOM>";
    }
    return s + "<Alpha>0</Alpha><Beta>0</Beta><Gamma>0</Gamma><ShiftX>0</ShiftX><ShiftY>0</ShiftY>"
               "<ShearX>0</ShearX><ShearY>0</ShearY></GlobalInfo>";
}

// A camera of the GlobalInfo form: only its pose, plus its own 0–1080 square crop when crop is
// set.
std::string globalCamera(double yaw, bool crop)
{
    std::string s = "<VIDEO>";
    if (crop)
        s += "<CROPLEFT>0</CROPLEFT><CROPRIGHT>1080</CROPRIGHT><CROPTOP>0</CROPTOP><CROPBOTTOM>1080</CROPBOTTOM>";
    return s + "<YAW>" + std::to_string(yaw) + "</YAW><PITCH>0</PITCH><ROLL>0</ROLL></VIDEO>";
}

} // namespace

// When POSITION elements exist the VIDEO element is skipped, so only two cameras come back and the
// first has yaw 90, not 7. The second camera's hfov text has leading blanks and trailing letters
// and still reads as 180.5.
TEST_F(ParamFiles, PerImageFormReadsEveryFieldAndPrefersPosition)
{
    std::string path = write("rig.ztvo", "<Root>" + imageElement("VIDEO", 7) + imageElement("POSITION", 90) +
                                             imageElement("POSITION", 180, true, "  180.5abc") + "</Root>");
    std::vector<PhotoParam> params;
    ASSERT_TRUE(loadPhotoParams(path, params));
    ASSERT_EQ(params.size(), 2u);
    const PhotoParam& p = params[0];
    EXPECT_EQ(p.imageType, 3);
    EXPECT_EQ(p.cropMode, 1);
    EXPECT_EQ(p.cropX, 10);
    EXPECT_EQ(p.cropWidth, 100); // 110.5 - 10, truncated
    EXPECT_EQ(p.cropY, 0);
    EXPECT_EQ(p.cropHeight, 1080);
    EXPECT_EQ(p.circleX, 960);
    EXPECT_EQ(p.circleY, 540);
    EXPECT_EQ(p.circleR, 500);
    EXPECT_DOUBLE_EQ(p.hfov, 180);
    EXPECT_DOUBLE_EQ(p.vfov, 120);
    EXPECT_DOUBLE_EQ(p.alpha, 0.01);
    EXPECT_DOUBLE_EQ(p.beta, -0.02);
    EXPECT_DOUBLE_EQ(p.gamma, 0.03);
    EXPECT_DOUBLE_EQ(p.shiftX, 1.5);
    EXPECT_DOUBLE_EQ(p.shiftY, -2.5);
    EXPECT_DOUBLE_EQ(p.yaw, 90);
    EXPECT_DOUBLE_EQ(p.pitch, 5);
    EXPECT_DOUBLE_EQ(p.roll, -3);
    EXPECT_DOUBLE_EQ(params[1].hfov, 180.5);
    EXPECT_DOUBLE_EQ(params[1].yaw, 180);
}

// One bad camera fails the whole file: a missing ROLL in the third element, an hfov with no digits
// or no text, unparsable XML, no camera elements, a top element not named Root, or a GlobalInfo
// crop without CROPTOP. The list starts with three entries to show that it is cleared, and a
// missing file behaves the same.
TEST_F(ParamFiles, BrokenFilesGiveFalseAndAnEmptyList)
{
    struct Case
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"missing roll", "<Root>" + imageElement("POSITION", 0) + imageElement("POSITION", 90) +
                             imageElement("POSITION", 180, false) + "</Root>"},
        {"letters only", "<Root>" + imageElement("POSITION", 0, true, "abc") + "</Root>"},
        {"empty text", "<Root>" + imageElement("POSITION", 0, true, "") + "</Root>"},
        {"not xml", "<Root><POSITION>"},
        {"no cameras", "<Root><Other/></Root>"},
        {"no root", "<Top>" + imageElement("POSITION", 0) + "</Top>"},
        {"global crop without top", "<Root>" + globalInfo(200, true, false) + globalCamera(0, true) + "</Root>"},
    };
    for (const Case& c : cases)
    {
        std::string path = write("broken.xml", c.text);
        std::vector<PhotoParam> params(3);
        EXPECT_FALSE(loadPhotoParams(path, params)) << c.name;
        EXPECT_TRUE(params.empty()) << c.name;
    }
    std::vector<PhotoParam> params(2);
    EXPECT_FALSE(loadPhotoParams((dir / "missing.ztvo").string(), params));
    EXPECT_TRUE(params.empty());
}

// Out-of-range values clamp to the int limits, and the width 110.5 - (-9e20) clamps to INT_MAX.
TEST_F(ParamFiles, IntegerFieldsSaturateInsteadOfOverflowing)
{
    std::string text = "<Root>" + imageElement("POSITION", 0) + "</Root>";
    // Replaces exactly the 12 characters of <CircleR>500 and, below, the 14 of <CROPLEFT>10.9.
    text.replace(text.find("<CircleR>500"), 12, "<CircleR>1e12");
    text.replace(text.find("<CROPLEFT>10.9"), 14, "<CROPLEFT>-9e20");
    std::vector<PhotoParam> params;
    ASSERT_TRUE(loadPhotoParams(write("big.ztvo", text), params));
    EXPECT_EQ(params[0].circleR, INT_MAX);
    EXPECT_EQ(params[0].cropX, INT_MIN);
    EXPECT_EQ(params[0].cropWidth, INT_MAX);
}

// Two roots, each with its own GlobalInfo. The first root's three cameras take hfov 190 and its
// 420–1500 crop (width 1080); the second's take hfov 200 and each camera's own 0–1080 crop. The
// first root's cameras get CircleR 0, since GlobalInfo has none, and IMAGETYPE 2 as given.
TEST_F(ParamFiles, GlobalInfoFormAppliesEachRootsLensToItsCameras)
{
    std::string text = "<Root>" + globalInfo(190, true) + globalCamera(0, false) + globalCamera(90, false) +
                       globalCamera(180, false) + "</Root><Root>" + globalInfo(200, false) + globalCamera(10, true) +
                       globalCamera(20, true) + globalCamera(30, true) + "</Root>";
    std::vector<PhotoParam> params;
    ASSERT_TRUE(loadPhotoParams(write("global.ztvo", text), params));
    ASSERT_EQ(params.size(), 6u);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_DOUBLE_EQ(params[i].hfov, 190);
        EXPECT_EQ(params[i].cropX, 420);
        EXPECT_EQ(params[i].cropWidth, 1080);
        EXPECT_DOUBLE_EQ(params[i].yaw, 90.0 * i);
        EXPECT_DOUBLE_EQ(params[i + 3].hfov, 200);
        EXPECT_EQ(params[i + 3].cropX, 0);
        EXPECT_EQ(params[i + 3].cropWidth, 1080);
        EXPECT_DOUBLE_EQ(params[i + 3].yaw, 10.0 * (i + 1));
        EXPECT_EQ(params[i].circleR, 0);
        EXPECT_EQ(params[i].imageType, 2);
    }
}

// Only a lower-case .pts selects the PTGui reader; .PTS goes to the XML readers and fails on this
// text. A dot only in a directory name still leads to the XML reader, while a path with no dot at
// all prints an error and returns false without touching the list.
TEST_F(ParamFiles, ExtensionChoosesTheReader)
{
    const std::string pts = "# ptGui project file\no f3 y0 r0 p0 v180 a0 b0 c0 d0 e0 g0 t0\no f3 y90 r0 p0\n";
    const std::string xml = "<Root>" + imageElement("POSITION", 45) + "</Root>";
    std::vector<PhotoParam> params;
    EXPECT_FALSE(loadPhotoParams(write("upper.PTS", pts), params)); // case-sensitive: XML readers
    EXPECT_TRUE(loadPhotoParams(write("rig.pts", pts), params));
    // The first o line is the lens, so the first camera is the y90 line.
    EXPECT_DOUBLE_EQ(params[0].yaw, 90);
    EXPECT_TRUE(loadPhotoParams(write("rig.xml", xml), params));
    EXPECT_DOUBLE_EQ(params[0].yaw, 45);

    fs::create_directories(dir / "dotted.dir");
    EXPECT_TRUE(loadPhotoParams(write("dotted.dir/noext", xml), params));

    params.assign(4, PhotoParam());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(loadPhotoParams("/nodots/here", params));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in loadPhotoParams, file does not have extention\n");
    EXPECT_EQ(params.size(), 4u); // untouched
}

// Lines before the marker, blank lines and lines starting with # are skipped. The first o line
// after the marker supplies hfov, a, b, c, d, e, g and t to every camera and is not itself a
// camera. The camera lines give yaws 90, 180, 1, 2, 3, 5 and 7: the line with a three-number crop
// and the line without y are dropped, and y followed by a blank before 7 still reads.
TEST_F(ParamFiles, PtGuiReaderTakesTheFirstQualifyingLineAsLens)
{
    const std::string text = "junk before\n"
                             "o f3 y0 r0 p0 v999 a0 b0 c0 d0 e0 g0 t0\n" // before the marker: ignored
                             "# ptGui project file\n"
                             "\n"
                             "#o f3 y5 r0 p0 v100 a0 b0 c0 d0 e0 g0 t0\n"
                             "o f3 y0 r0 p0 v180 a0.1 b0.2 c0.3 d4 e5 g0.6 t0.7\n"
                             "o f3 y90 r0 p0 v180 a0 b0 c0 d0 e0 g0 t0\n"
                             "o f3 y180 r0 p0\n"
                             "o f2 y1 r0 p0\n"
                             "o f4 y2 r0 p0\n"
                             "o f2.6 y3 r0 p0\n"
                             "o f3 y4 r0 p0 C10,200,0\n"
                             "o f3 y5 r0 p0 C10,200,0,150 n\"C:\\a,b\\f.jpg\"\n"
                             "o f3 r0 p0 n\"yard.jpg\"\n"
                             "o f3 p0 r0 y 7\n";
    std::vector<PhotoParam> params;
    ASSERT_TRUE(loadPhotoParams(write("rig.pts", text), params));
    ASSERT_EQ(params.size(), 7u);
    const double yaws[] = {90, 180, 1, 2, 3, 5, 7};
    // f3 and f2.6 give image type 1, f2 gives 3, and f4 gives 0.
    const int types[] = {1, 1, 3, 0, 1, 1, 1};
    for (size_t i = 0; i < params.size(); ++i)
    {
        EXPECT_DOUBLE_EQ(params[i].yaw, yaws[i]) << i;
        EXPECT_EQ(params[i].imageType, types[i]) << i;
        EXPECT_DOUBLE_EQ(params[i].hfov, 180) << i;
        EXPECT_DOUBLE_EQ(params[i].alpha, 0.1) << i;
        EXPECT_DOUBLE_EQ(params[i].beta, 0.2) << i;
        EXPECT_DOUBLE_EQ(params[i].gamma, 0.3) << i;
        EXPECT_DOUBLE_EQ(params[i].shiftX, 4) << i;
        EXPECT_DOUBLE_EQ(params[i].shiftY, 5) << i;
        EXPECT_DOUBLE_EQ(params[i].shearX, 0.6) << i;
        EXPECT_DOUBLE_EQ(params[i].shearY, 0.7) << i;
        EXPECT_EQ(params[i].vfov, 0) << i;
        EXPECT_EQ(params[i].cropMode, 0) << i;
    }
    // The crop list stops at the blank after 'C'; the 'C' of the quoted name is no parameter.
    EXPECT_EQ(params[5].cropX, 10);
    EXPECT_EQ(params[5].cropY, 0);
    // C lists left, right, top and bottom, so the width is 200 - 10 = 190 and the height is 150 -
    // 0 = 150.
    EXPECT_EQ(params[5].cropWidth, 190);
    EXPECT_EQ(params[5].cropHeight, 150);
}

// With no marker line, or with the marker but no line carrying the lens terms, the reader returns
// false and an empty list.
TEST_F(ParamFiles, PtGuiWithoutMarkerOrLensGivesNothing)
{
    std::vector<PhotoParam> params;
    EXPECT_FALSE(loadPhotoParams(write("a.pts", "o f3 y0 r0 p0 v180 a0 b0 c0 d0 e0 g0 t0\no f3 y9 r0 p0\n"), params));
    EXPECT_TRUE(params.empty());
    EXPECT_FALSE(loadPhotoParams(write("b.pts", "# ptGui project file\no f3 y9 r0 p0\n"), params));
    EXPECT_TRUE(params.empty());
}

// Values are written with six significant digits, so they come back rounded: 150.123456 becomes
// 150.123, -179.9999991 becomes -180, and 12345678 becomes 1.23457e7. CROPRIGHT is written as
// cropX + cropWidth = 1500. The output starts with Root and four-space indents and has no XML
// declaration.
TEST_F(ParamFiles, WriterRoundTripsWithSixSignificantDigits)
{
    PhotoParam p;
    p.imageType = 2;
    p.cropMode = 1;
    p.cropX = 420;
    p.cropY = -3;
    p.cropWidth = 1080;
    p.cropHeight = 1083;
    p.circleX = 960;
    p.circleY = 540;
    p.circleR = 530;
    p.hfov = 150.123456;
    p.vfov = 1e-7;
    p.alpha = -0.000123456789;
    p.yaw = -179.9999991;
    p.pitch = 12345678;
    std::string path = (dir / "out.ztvo").string();
    ASSERT_TRUE(savePhotoParams(path, {p, p}));

    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("<Root>\n    <POSITION>\n        <IMAGETYPE>2</IMAGETYPE>\n", 0), 0u) << text;
    EXPECT_NE(text.find("<HFOV>150.123</HFOV>"), std::string::npos);
    EXPECT_NE(text.find("<CROPRIGHT>1500</CROPRIGHT>"), std::string::npos);
    EXPECT_EQ(text.find("<?xml"), std::string::npos);

    std::vector<PhotoParam> back;
    ASSERT_TRUE(loadPhotoParams(path, back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].imageType, 2);
    EXPECT_EQ(back[1].cropMode, 1);
    EXPECT_EQ(back[1].cropX, 420);
    EXPECT_EQ(back[1].cropY, -3);
    EXPECT_EQ(back[1].cropWidth, 1080);
    EXPECT_EQ(back[1].cropHeight, 1083);
    EXPECT_EQ(back[1].circleR, 530);
    EXPECT_DOUBLE_EQ(back[1].hfov, 150.123);
    EXPECT_DOUBLE_EQ(back[1].vfov, 1e-7);
    EXPECT_DOUBLE_EQ(back[1].alpha, -0.000123457);
    EXPECT_DOUBLE_EQ(back[1].yaw, -180);
    EXPECT_DOUBLE_EQ(back[1].pitch, 1.23457e7);
}

// An empty list still writes a file, but loading it fails since it has no cameras; a path in a
// nonexistent directory makes the writer return false.
TEST_F(ParamFiles, WriterEmptyListAndUnwritablePath)
{
    std::string path = (dir / "empty.ztvo").string();
    ASSERT_TRUE(savePhotoParams(path, {}));
    std::vector<PhotoParam> back;
    EXPECT_FALSE(loadPhotoParams(path, back));
    EXPECT_FALSE(savePhotoParams((dir / "no" / "such" / "dir.ztvo").string(), {PhotoParam()}));
}

namespace
{
// Ignores the message and returns 42, a result logPrintf should pass straight through.
int countingPrinter(const char*, va_list)
{
    return 42;
}
} // namespace

// setLogPrintfCallback returns the callback it replaced, starting from defaultLogPrintf. logPrintf
// returns what the callback returns, or 0 with no callback. The old callback is restored so later
// tests log as usual.
TEST(EngineLog, CallbackIsReplacedAndNullLogsNothing)
{
    LogPrintfCallback previous = setLogPrintfCallback(countingPrinter);
    EXPECT_EQ(previous, &defaultLogPrintf);
    EXPECT_EQ(logPrintf("Info in %s, x\n", "test"), 42);
    EXPECT_EQ(setLogPrintfCallback(nullptr), &countingPrinter);
    EXPECT_EQ(logPrintf("Info in %s, x\n", "test"), 0);
    setLogPrintfCallback(previous);
}

// Every number in each of the lens encodings, known or not, and what the others make of it.
TEST(LensEncodings, EachNumberConvertsIntoTheOthers)
{
    // Each number goes through all five conversions. toImageType accepts only 0 to 3 and otherwise
    // leaves its output at the drum value. Unknown numbers fall back to rectilinear, except in the
    // optimiser format, where they give a full-frame fish-eye.
    struct Case
    {
        int number;
        bool isImageType;
        LensKind ofImageType, ofOptimiserFormat, ofSettings;
        ImageType ofLensKind;
    };
    const Case cases[] = {
        {-1, false, LensKindRectilinear, LensKindFullFrameFishEye, LensKindRectilinear, ImageTypeRectilinear},
        {0, true, LensKindRectilinear, LensKindRectilinear, LensKindFullFrameFishEye, ImageTypeRectilinear},
        {1, true, LensKindFullFrameFishEye, LensKindFullFrameFishEye, LensKindCircularFishEye, ImageTypeRectilinear},
        {2, true, LensKindCircularFishEye, LensKindCircularFishEye, LensKindRectilinear, ImageTypeCircularFishEye},
        {3, true, LensKindCircularFishEye, LensKindFullFrameFishEye, LensKindRectilinear, ImageTypeFullFrameFishEye},
        {4, false, LensKindRectilinear, LensKindFullFrameFishEye, LensKindRectilinear, ImageTypeRectilinear},
        {7, false, LensKindRectilinear, LensKindFullFrameFishEye, LensKindRectilinear, ImageTypeRectilinear},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.number);
        ImageType type = ImageTypeDrumFishEye;
        EXPECT_EQ(toImageType(c.number, type), c.isImageType);
        EXPECT_EQ(type, c.isImageType ? c.number : ImageTypeDrumFishEye);
        EXPECT_EQ(lensKindOfImageType(c.number), c.ofImageType);
        EXPECT_EQ(lensKindOfOptimiserFormat(c.number), c.ofOptimiserFormat);
        EXPECT_EQ(lensKindOfSettingsLensType(c.number), c.ofSettings);
        EXPECT_EQ(imageTypeOfLensKind(c.number), c.ofLensKind);
    }
}

// The edges of each lens kind's possible fields of view, and what lies just outside them.
TEST(LensEncodings, FieldOfViewRangeOfEachLensKind)
{
    // The cases set rectilinear's limits at 0 and 180 (both refused) and full-frame fish-eye's at
    // 60 and 360 (both allowed); a NaN field of view is refused for a circular lens.
    struct Case
    {
        LensKind kind;
        double hfov;
        bool possible;
    };
    const Case cases[] = {
        {LensKindRectilinear, 0.0, false},       {LensKindRectilinear, 1.0, true},
        {LensKindRectilinear, 179.0, true},      {LensKindRectilinear, 180.0, false},
        {LensKindRectilinear, 250.6, false},     {LensKindFullFrameFishEye, 59.9, false},
        {LensKindFullFrameFishEye, 60.0, true},  {LensKindFullFrameFishEye, 360.0, true},
        {LensKindFullFrameFishEye, 360.1, false}, {LensKindCircularFishEye, 0.0, false},
        {LensKindCircularFishEye, 185.0, true},  {LensKindCircularFishEye, std::nan(""), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.hfov);
        EXPECT_EQ(isFovPossible(c.kind, c.hfov), c.possible);
    }
}
