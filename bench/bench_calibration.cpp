// One whole parameter calculation on each test rig (snapshots made with v360 from one
// textured scene), with the worst pose and field-of-view error over many RANSAC seeds,
// beside the command-line chain cpfind --multirow, cpclean, autooptimiser -a on the same
// snapshots when those programs are installed (Debian package hugin-tools). Where the two
// differ, the chain's control points go through our optimisation and ours through the
// chain's, with the count and spread of both sets, to tell points from optimiser.

#include "calib/driver/StitchingParamCalculation.h"
#include "calib/match/KeyPointMatcher.h"

#include "calib/v360_rig.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace calctest;

namespace
{

// The test rigs; a narrow full frame and the ends of the ranges every lens must reach
// (rectilinear 60 and 150 degrees, fisheye 120 and 230 degrees); four rectilinear cameras of
// 110 degrees 90 degrees apart and three full-frame fisheyes of 200 degrees 120 degrees apart.
std::vector<RigLayout> benchmarkRigs()
{
    std::vector<RigLayout> list = calibrationRigs();
    RigLayout narrow = list[0];
    narrow.name = "FullFrame120";
    narrow.hfov = 120;
    RigLayout wide = list[0];
    wide.name = "FullFrame230";
    wide.hfov = 230;
    list.insert(list.begin() + 1, narrow);
    list.insert(list.begin() + 2, wide);
    std::vector<RigPose> eight;
    for (int k = 0; k < 8; k++)
        eight.push_back({k * 45.0 - (k > 4 ? 360 : 0), k % 2 ? 2.0 : -2.0, k % 3 - 1.0});
    list.push_back({"Rectilinear60Eight", 960, 540, 0, 60, eight, true});
    list.push_back({"Rectilinear150Three", 960, 540, 0, 150, {{0, 2, 1}, {121, -3, -2}, {-119, 1, 3}}, true});
    list.push_back({"Rectilinear110Four", 1280, 720, 0, 110, {{0, 0, 0}, {90, 0, 0}, {180, 0, 0}, {-90, 0, 0}}, true});
    list.push_back({"ThreeFullFrame200", 1280, 720, 0, 200, {{0, 5, -3}, {120, -8, 6}, {-120, 10, -10}}});
    for (const RigLayout& rig : overlapRigs())
        list.push_back(rig);
    return list;
}
const int kSeeds = 10;
const int kPeerRuns = 2;
// A rig reported as solved whose worst pose error is above kPoseBound or whose field of view
// is more than kFovBound off (degrees) is a wrong rig.
const double kPoseBound = 0.5;
const double kFovBound = 1.0;

struct Rig
{
    RigLayout layout;
    std::vector<QImage> shots;
    std::vector<std::string> files; // what the peer reads: the snapshots, cropped to the circle
    // The control points of our first whole calculation and of the chain's first run.
    std::vector<ControlPoint> ourPoints, peerPoints;
};

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

std::vector<Rig>& rigs()
{
    static std::vector<Rig> list;
    return list;
}

// The optimiser prints its progress with printf: standard output goes to /dev/null while
// one benchmark runs, and comes back for the report.
class QuietOutput
{
public:
    QuietOutput()
    {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0)
        {
            ::dup2(null, STDOUT_FILENO);
            ::close(null);
        }
    }
    ~QuietOutput()
    {
        std::fflush(stdout);
        if (saved_ >= 0)
        {
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
        }
    }
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;

private:
    int saved_ = -1;
};

std::unique_ptr<StitchingParamCalculation> makeCalculation(Rig& rig)
{
    QVector<QImage*> list;
    for (QImage& s : rig.shots)
        list.push_back(&s);
    auto calc = std::make_unique<StitchingParamCalculation>(list, rigLensType(rig.layout), rigCropRects(rig.layout));
    for (size_t i = 0; i < rig.shots.size(); i++)
        calc->imageNames.push_back((folder().path() + "/" + QString::number(i)).toStdString());
    return calc;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Lines printed after the benchmarks' table: each pair's point spread.
std::vector<std::string>& spreadLines()
{
    static std::vector<std::string> lines;
    return lines;
}

// Per camera pair (lower image first): the number of points and the standard deviation of
// their x and y in the pair's first image, in pixels of the frames the calculation sees.
void noteSpread(const std::string& rig, const char* whose, const std::vector<ControlPoint>& points)
{
    std::map<std::pair<uint32_t, uint32_t>, std::vector<cv::Point2d>> byPair;
    for (const ControlPoint& cp : points)
    {
        const bool swap = cp.imageA > cp.imageB;
        byPair[swap ? std::make_pair(cp.imageB, cp.imageA) : std::make_pair(cp.imageA, cp.imageB)].push_back(
            swap ? cv::Point2d(cp.xB, cp.yB) : cv::Point2d(cp.xA, cp.yA));
    }
    std::ostringstream line;
    line.setf(std::ios::fixed);
    line.precision(0);
    line << "spread " << rig << " " << whose << ":";
    for (const auto& pair : byPair)
    {
        cv::Scalar mean, sd;
        cv::meanStdDev(pair.second, mean, sd);
        line << " " << pair.first.first << "-" << pair.first.second << " n" << pair.second.size() << " (" << sd[0]
             << ", " << sd[1] << ")";
    }
    spreadLines().push_back(line.str());
}

// Control points per camera pair, and how far they spread: the mean over pairs of the RMS
// distance of a pair's points in its first image from their centre, over the image width.
struct PointSpread
{
    size_t points = 0;
    size_t pairs = 0;
    double spread = 0;
};

PointSpread spreadOf(const std::vector<ControlPoint>& points, int width)
{
    std::map<std::pair<uint32_t, uint32_t>, std::vector<cv::Point2d>> byPair;
    for (const ControlPoint& cp : points)
    {
        const bool swap = cp.imageA > cp.imageB;
        byPair[swap ? std::make_pair(cp.imageB, cp.imageA) : std::make_pair(cp.imageA, cp.imageB)].push_back(
            swap ? cv::Point2d(cp.xB, cp.yB) : cv::Point2d(cp.xA, cp.yA));
    }
    PointSpread s;
    s.points = points.size();
    s.pairs = byPair.size();
    for (const auto& pair : byPair)
    {
        cv::Point2d centre(0, 0);
        for (const cv::Point2d& p : pair.second)
            centre += p;
        centre *= 1.0 / pair.second.size();
        double sum = 0;
        for (const cv::Point2d& p : pair.second)
            sum += (p - centre).dot(p - centre);
        s.spread += std::sqrt(sum / pair.second.size()) / width;
    }
    if (s.pairs > 0)
        s.spread /= s.pairs;
    return s;
}

// How far the control points are from the truth: the mean angle between the scene
// directions the rig's true poses and lens give a point's two ends, in pixels at the centre
// of a camera.
double truthError(const RigLayout& rig, const std::vector<ControlPoint>& points)
{
    const int w = rigCropped(rig) ? rig.circle : rig.width;
    const int h = rigCropped(rig) ? rig.circle : rig.height;
    const double half = rig.hfov * kPi / 360;
    const int across = rig.circle > 0 ? rig.circle : w;
    const double focal = rig.rectilinear ? across / 2.0 / std::tan(half) : across / (2 * half);
    auto direction = [&](uint32_t image, double x, double y) {
        const double dx = x + 0.5 - w / 2.0, dy = y + 0.5 - h / 2.0;
        cv::Vec3d ray(dx, dy, focal);
        if (!rig.rectilinear)
        {
            const double r = std::hypot(dx, dy), theta = r / focal;
            ray = r > 0 ? cv::Vec3d(std::sin(theta) * dx / r, std::sin(theta) * dy / r, std::cos(theta))
                        : cv::Vec3d(0, 0, 1);
        }
        return rigPose(rig.poses[image]) * cv::normalize(ray);
    };
    double sum = 0;
    size_t n = 0;
    for (const ControlPoint& cp : points)
    {
        if (cp.imageA >= rig.poses.size() || cp.imageB >= rig.poses.size())
            continue;
        const double c = direction(cp.imageA, cp.xA, cp.yA).dot(direction(cp.imageB, cp.xB, cp.yB));
        sum += std::acos(std::max(-1.0, std::min(1.0, c))) * focal;
        ++n;
    }
    return n > 0 ? sum / n : 0;
}

// Whole calculations for timing (the seed the product would take from the clock is fixed
// here); then the seed sweep on one calculation's keypoints (the seed only changes matching
// and what follows). A wrong rig is one given out as solved that is not the rig.
void BM_Calculation(benchmark::State& state, size_t index)
{
    Rig& rig = rigs()[index];
    const QuietOutput quiet;
    std::streambuf* out = std::cout.rdbuf(nullptr);
    std::streambuf* err = std::cerr.rdbuf(nullptr);
    bool solved = true;
    std::unique_ptr<StitchingParamCalculation> calc;
    for (auto _ : state)
    {
        setRansacSeedForTesting(true, 1000003u);
        calc = makeCalculation(rig);
        solved = solved && !calc->calculate().isNull();
    }
    rig.ourPoints = calc->controlPoints;
    noteSpread(rig.layout.name, "ours", rig.ourPoints);
    std::vector<double> poses, seedTimes;
    double worstFov = 0;
    int overBound = 0, wrong = 0, failed = 0;
    for (int k = 1; k <= kSeeds; k++)
    {
        setRansacSeedForTesting(true, 1000003u * static_cast<uint32_t>(k));
        const auto begin = std::chrono::steady_clock::now();
        const bool solvedHere = calc->matchFeatures(nullptr) == 0 && calc->optimize(nullptr) == 0 &&
            calc->panoAlgorithm->componentList().size() == 1;
        seedTimes.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        if (!solvedHere)
        {
            failed++;
            continue;
        }
        const double pose = worstRelativePoseError(rig.layout, calc->results);
        const double fov = worstFieldOfViewError(rig.layout, calc->results);
        poses.push_back(pose);
        worstFov = std::max(worstFov, fov);
        if (pose > kPoseBound)
            overBound++;
        if (pose > kPoseBound || fov > kFovBound)
            wrong++;
    }
    setRansacSeedForTesting(false);
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    state.counters["solved"] = solved;
    state.counters["runs"] = kSeeds;
    state.counters["match_opt_ms"] = median(seedTimes);
    state.counters["median_pose_deg"] = median(poses);
    state.counters["worst_pose_deg"] = poses.empty() ? 0 : *std::max_element(poses.begin(), poses.end());
    state.counters["worst_hfov_deg"] = worstFov;
    state.counters["over_0.5deg"] = overBound;
    state.counters["wrong_rigs"] = wrong;
    state.counters["failures"] = failed;
}

bool havePeer()
{
    return std::system("command -v cpfind >/dev/null 2>&1 && command -v cpclean >/dev/null 2>&1 && "
                       "command -v autooptimiser >/dev/null 2>&1") == 0;
}

int peerFormat(const RigLayout& rig)
{
    if (rig.rectilinear)
        return 0;
    return rig.circle > 0 ? 2 : 3;
}

// Project file the chain starts from: the rig's images, one shared lens starting from our
// default field of view, all orientations zero, and the given control points.
void writeProject(const Rig& rig, const std::string& path, double startHfov, const std::vector<ControlPoint>& points = {})
{
    const int w = rig.layout.circle > 0 ? rig.layout.circle : rig.layout.width;
    const int h = rig.layout.circle > 0 ? rig.layout.circle : rig.layout.height;
    std::ofstream pto(path);
    pto << "p f2 w4000 h2000 v360 n\"TIFF_m c:LZW\"\nm i0\n";
    for (size_t i = 0; i < rig.files.size(); i++)
    {
        pto << "i w" << w << " h" << h << " f" << peerFormat(rig.layout);
        if (i == 0)
            pto << " v" << startHfov << " a0 b0 c0 d0 e0 g0 t0";
        else
            pto << " v=0 a=0 b=0 c=0 d=0 e=0 g=0 t=0";
        pto << " r0 p0 y0 Eev0 Er1 Eb1 Va1 Vb0 Vc0 Vd0 Vx0 Vy0 Vm5 n\"" << rig.files[i] << "\"\n";
    }
    pto.precision(10);
    for (const ControlPoint& cp : points)
        pto << "c n" << cp.imageA << " N" << cp.imageB << " x" << cp.xA << " y" << cp.yA << " X" << cp.xB << " Y"
            << cp.yB << " t0\n";
}

double numberAfter(const std::string& token)
{
    return std::atof(token.c_str() + 1);
}

// Lens and orientations of the optimised project, as our results, and its control points.
std::vector<PhotoParam> readProject(const std::string& path, std::vector<ControlPoint>* points = nullptr)
{
    std::vector<PhotoParam> images;
    std::ifstream in(path);
    std::string line;
    double sharedHfov = 0;
    while (std::getline(in, line))
    {
        std::istringstream tokens(line);
        std::string t;
        if (line.rfind("c ", 0) == 0 && points)
        {
            ControlPoint cp;
            while (tokens >> t)
            {
                if (t.size() < 2)
                    continue;
                switch (t[0])
                {
                case 'n': cp.imageA = static_cast<uint32_t>(numberAfter(t)); break;
                case 'N': cp.imageB = static_cast<uint32_t>(numberAfter(t)); break;
                case 'x': cp.xA = numberAfter(t); break;
                case 'y': cp.yA = numberAfter(t); break;
                case 'X': cp.xB = numberAfter(t); break;
                case 'Y': cp.yB = numberAfter(t); break;
                default: break;
                }
            }
            cp.active = 1;
            points->push_back(cp);
            continue;
        }
        if (line.rfind("i ", 0) != 0)
            continue;
        PhotoParam p;
        p.hfov = -1;
        while (tokens >> t)
        {
            if (t.size() < 2 || t[1] == '=')
                continue;
            const char c = t[0];
            const bool number = (t[1] >= '0' && t[1] <= '9') || t[1] == '-' || t[1] == '.';
            if (!number)
                continue;
            const double v = numberAfter(t);
            if (c == 'v')
                p.hfov = v;
            else if (c == 'y')
                p.yaw = v;
            else if (c == 'p')
                p.pitch = v;
            else if (c == 'r')
                p.roll = v;
        }
        if (p.hfov >= 0)
            sharedHfov = p.hfov;
        images.push_back(p);
    }
    for (PhotoParam& p : images)
        if (p.hfov < 0)
            p.hfov = sharedHfov;
    return images;
}

bool runQuiet(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool runChain(const std::string& base)
{
    return runQuiet("cpfind --multirow -o '" + base + "_cp.pto' '" + base + ".pto'") &&
        runQuiet("cpclean -o '" + base + "_clean.pto' '" + base + "_cp.pto'") &&
        runQuiet("autooptimiser -a -o '" + base + "_opt.pto' '" + base + "_clean.pto'");
}

// Worst pose error of a result, 360 when it is missing or not the rig's size.
double poseError(const RigLayout& rig, const std::vector<PhotoParam>& found)
{
    return found.size() == rig.poses.size() ? worstRelativePoseError(rig, found) : 360;
}

void BM_PeerChain(benchmark::State& state, size_t index)
{
    Rig& rig = rigs()[index];
    const std::string base = folder().path().toStdString() + "/peer_" + rig.layout.name;
    // The start our calculation takes for the same snapshots.
    StitchingParamCalculation start({&rig.shots[0]}, rigLensType(rig.layout), rigCropRects(rig.layout));
    std::vector<double> poses;
    double worstFov = 0;
    int failed = 0, wrong = 0;
    for (auto _ : state)
    {
        writeProject(rig, base + ".pto", start.initialHfov);
        const bool ran = runChain(base);
        state.PauseTiming();
        const std::vector<PhotoParam> found = ran ? readProject(base + "_opt.pto") : std::vector<PhotoParam>();
        if (ran && rig.peerPoints.empty())
        {
            readProject(base + "_clean.pto", &rig.peerPoints);
            noteSpread(rig.layout.name, "peer", rig.peerPoints);
        }
        if (found.size() != rig.layout.poses.size())
            failed++;
        else
        {
            const double pose = worstRelativePoseError(rig.layout, found);
            const double fov = worstFieldOfViewError(rig.layout, found);
            poses.push_back(pose);
            worstFov = std::max(worstFov, fov);
            if (pose > kPoseBound || fov > kFovBound)
                wrong++;
        }
        state.ResumeTiming();
    }
    state.counters["runs"] = static_cast<double>(state.iterations());
    state.counters["median_pose_deg"] = median(poses);
    state.counters["worst_pose_deg"] = poses.empty() ? 0 : *std::max_element(poses.begin(), poses.end());
    state.counters["worst_hfov_deg"] = worstFov;
    state.counters["wrong_rigs"] = wrong;
    state.counters["failures"] = failed;
}

// Once per rig: the chain's cleaned control points through our optimisation and ours through
// the chain's cleaning and optimiser, both starting where ours does, with how many points each
// set has, how far they spread and how far they lie from the truth.
void BM_CrossedPoints(benchmark::State& state, size_t index)
{
    Rig& rig = rigs()[index];
    const std::string base = folder().path().toStdString() + "/cross_" + rig.layout.name;
    const QuietOutput quiet;
    std::streambuf* out = std::cout.rdbuf(nullptr);
    std::streambuf* err = std::cerr.rdbuf(nullptr);
    double oursOnPeerPoints = 360, peerOnOurPoints = 360, ourTruth = 0, peerTruth = 0;
    PointSpread ours, peer;
    for (auto _ : state)
    {
        // The points of the two benchmarks before, made again when they did not run.
        auto calc = makeCalculation(rig);
        if (rig.ourPoints.empty())
        {
            setRansacSeedForTesting(true, 1000003u);
            calc->calculate();
            rig.ourPoints = calc->controlPoints;
        }
        if (rig.peerPoints.empty())
        {
            writeProject(rig, base + ".pto", calc->initialHfov);
            if (runQuiet("cpfind --multirow -o '" + base + "_cp.pto' '" + base + ".pto'") &&
                runQuiet("cpclean -o '" + base + "_clean.pto' '" + base + "_cp.pto'"))
                readProject(base + "_clean.pto", &rig.peerPoints);
        }
        const int width = calc->cropRects.isEmpty() ? rig.layout.width : calc->cropRects[0].width();
        ours = spreadOf(rig.ourPoints, width);
        peer = spreadOf(rig.peerPoints, width);
        ourTruth = truthError(rig.layout, rig.ourPoints);
        peerTruth = truthError(rig.layout, rig.peerPoints);
        calc->controlPoints = rig.peerPoints;
        if (!rig.peerPoints.empty() && calc->optimize(nullptr) == 0)
            oursOnPeerPoints = poseError(rig.layout, calc->results);

        writeProject(rig, base + "_ours.pto", calc->initialHfov, rig.ourPoints);
        if (runQuiet("cpclean -o '" + base + "_ours_clean.pto' '" + base + "_ours.pto'") &&
            runQuiet("autooptimiser -a -o '" + base + "_ours_opt.pto' '" + base + "_ours_clean.pto'"))
            peerOnOurPoints = poseError(rig.layout, readProject(base + "_ours_opt.pto"));
    }
    setRansacSeedForTesting(false);
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    state.counters["ours_on_peer_points_deg"] = oursOnPeerPoints;
    state.counters["peer_on_our_points_deg"] = peerOnOurPoints;
    state.counters["our_points"] = static_cast<double>(ours.points);
    state.counters["peer_points"] = static_cast<double>(peer.points);
    state.counters["our_pairs"] = static_cast<double>(ours.pairs);
    state.counters["peer_pairs"] = static_cast<double>(peer.pairs);
    state.counters["our_points_off_px"] = ourTruth;
    state.counters["peer_points_off_px"] = peerTruth;
    state.counters["our_spread"] = ours.spread;
    state.counters["peer_spread"] = peer.spread;
}

} // namespace

int main(int argc, char** argv)
{
    ensureApplication();
    const cv::Mat scene = texturedScene(4096, 2048, 20261216);
    const bool peer = havePeer();
    for (const RigLayout& layout : benchmarkRigs())
    {
        Rig rig{layout, renderV360Rig(layout, scene, folder().path().toStdString()), {}};
        for (size_t i = 0; i < rig.shots.size(); i++)
        {
            const std::string file = folder().path().toStdString() + "/peer_" + layout.name + "_" + std::to_string(i) + ".png";
            const QImage image = rigCropped(layout) ? rig.shots[i].copy(rigCropRects(layout)[0]) : rig.shots[i];
            image.save(QString::fromStdString(file));
            rig.files.push_back(file);
        }
        rigs().push_back(rig);
    }
    for (size_t i = 0; i < rigs().size(); i++)
    {
        const std::string name = rigs()[i].layout.name;
        benchmark::RegisterBenchmark(("BM_Calculation/" + name).c_str(), BM_Calculation, i)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
        // The peer reads a circular rig as the circles' squares only: its result for the rig
        // given as whole frames is that of the same snapshots cropped.
        if (!peer || (rigs()[i].layout.circle > 0 && !rigCropped(rigs()[i].layout)))
            continue;
        benchmark::RegisterBenchmark(("BM_PeerChain/" + name).c_str(), BM_PeerChain, i)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(kPeerRuns);
        benchmark::RegisterBenchmark(("BM_CrossedPoints/" + name).c_str(), BM_CrossedPoints, i)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
    }
    if (!peer)
        std::printf("cpfind, cpclean or autooptimiser not found: the peer chain is skipped\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Standard deviation (x, y) in pixels of each pair's points in its first image.
    for (const std::string& line : spreadLines())
        std::printf("%s\n", line.c_str());
    return 0;
}
