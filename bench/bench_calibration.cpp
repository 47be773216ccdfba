// One whole parameter calculation on each test rig (snapshots made with v360 from one
// textured scene), with the worst pose and field-of-view error over many RANSAC seeds,
// beside the command-line chain cpfind, cpclean, autooptimiser on the same snapshots when
// those programs are installed (Debian package hugin-tools).

#include "calib/driver/StitchingParamCalculation.h"
#include "calib/match/KeyPointMatcher.h"

#include "calib/v360_rig.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace calctest;

namespace
{

// The test rigs, and a narrow full frame at the other end of the fisheye range.
std::vector<RigSpec> benchmarkRigs()
{
    std::vector<RigSpec> list = calibrationRigs();
    RigSpec narrow = list[0];
    narrow.name = "FullFrame120";
    narrow.hfov = 120;
    list.insert(list.begin() + 1, narrow);
    return list;
}
const int kSeeds = 16;
const double kPoseBound = 0.2;
// A rig reported as solved with an error above this (degrees) is a wrong rig.
const double kWrongRig = 1.0;

struct Rig
{
    RigSpec spec;
    std::vector<QImage> shots;
    std::vector<std::string> files; // what the peer reads: the snapshots, cropped to the circle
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
    auto calc = std::make_unique<StitchingParamCalculation>(list, rigLensType(rig.spec), rigCropRects(rig.spec));
    for (size_t i = 0; i < rig.shots.size(); i++)
        calc->imageNames.push_back((folder().path() + "/" + QString::number(i)).toStdString());
    return calc;
}

// Whole calculations for timing (the seed the product would take from the clock is fixed
// here); then the seed sweep on one calculation's keypoints (the
// seed only changes matching and what follows).
void BM_Calculation(benchmark::State& state, size_t index)
{
    Rig& rig = rigs()[index];
    const QuietOutput quiet;
    std::streambuf* out = std::cout.rdbuf(nullptr);
    bool solved = true;
    for (auto _ : state)
    {
        setRansacSeedForTesting(true, 1000003u);
        auto calc = makeCalculation(rig);
        solved = solved && !calc->calculate().isNull();
    }
    auto calc = makeCalculation(rig);
    calc->calculate();
    double worstPose = 0, worstFov = 0;
    int overBound = 0, wrong = 0, failed = 0;
    for (int k = 1; k <= kSeeds; k++)
    {
        setRansacSeedForTesting(true, 1000003u * static_cast<uint32_t>(k));
        if (calc->matchFeatures(nullptr) != 0 || calc->optimize(nullptr) != 0 ||
            calc->panoAlgorithm->componentList().size() != 1)
        {
            failed++;
            continue;
        }
        const double pose = worstRelativePoseError(rig.spec, calc->results);
        worstPose = std::max(worstPose, pose);
        worstFov = std::max(worstFov, worstFieldOfViewError(rig.spec, calc->results));
        if (pose > kPoseBound)
            overBound++;
        if (pose > kWrongRig || worstFieldOfViewError(rig.spec, calc->results) > kWrongRig)
            wrong++;
    }
    setRansacSeedForTesting(false);
    std::cout.rdbuf(out);
    state.counters["solved"] = solved;
    state.counters["seeds"] = kSeeds;
    state.counters["worst_pose_deg"] = worstPose;
    state.counters["worst_hfov_deg"] = worstFov;
    state.counters["seeds_over_0.2deg"] = overBound;
    state.counters["wrong_rigs"] = wrong;
    state.counters["failed_cleanly"] = failed;
}

bool havePeer()
{
    return std::system("command -v cpfind >/dev/null 2>&1 && command -v cpclean >/dev/null 2>&1 && "
                       "command -v autooptimiser >/dev/null 2>&1") == 0;
}

// Project file the chain starts from: the rig's images, one shared lens starting from our
// default field of view, all orientations zero.
std::string writeProject(const Rig& rig, const std::string& path, double startHfov)
{
    const int w = rig.spec.circle > 0 ? rig.spec.circle : rig.spec.width;
    const int h = rig.spec.circle > 0 ? rig.spec.circle : rig.spec.height;
    const int format = rig.spec.circle > 0 ? 2 : 3;
    std::ofstream pto(path);
    pto << "p f2 w4000 h2000 v360 n\"TIFF_m c:LZW\"\nm i0\n";
    for (size_t i = 0; i < rig.files.size(); i++)
    {
        pto << "i w" << w << " h" << h << " f" << format;
        if (i == 0)
            pto << " v" << startHfov << " a0 b0 c0 d0 e0 g0 t0";
        else
            pto << " v=0 a=0 b=0 c=0 d=0 e=0 g=0 t=0";
        pto << " r0 p0 y0 Eev0 Er1 Eb1 Va1 Vb0 Vc0 Vd0 Vx0 Vy0 Vm5 n\"" << rig.files[i] << "\"\n";
    }
    return path;
}

// Lens and orientations of the optimised project, as our results.
std::vector<PhotoParam> readProject(const std::string& path)
{
    std::vector<PhotoParam> images;
    std::ifstream in(path);
    std::string line;
    double sharedHfov = 0;
    while (std::getline(in, line))
    {
        if (line.rfind("i ", 0) != 0)
            continue;
        PhotoParam p;
        p.hfov = -1;
        std::istringstream tokens(line);
        std::string t;
        while (tokens >> t)
        {
            if (t.size() < 2 || t[1] == '=')
                continue;
            const char c = t[0];
            const bool number = (t[1] >= '0' && t[1] <= '9') || t[1] == '-' || t[1] == '.';
            if (!number)
                continue;
            const double v = std::atof(t.c_str() + 1);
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

void BM_PeerChain(benchmark::State& state, size_t index)
{
    Rig& rig = rigs()[index];
    const std::string base = folder().path().toStdString() + "/peer_" + rig.spec.name;
    // The start our calculation takes for the same snapshots.
    StitchingParamCalculation start({&rig.shots[0]}, rigLensType(rig.spec), rigCropRects(rig.spec));
    bool solved = true;
    double worstPose = 0, worstFov = 0;
    for (auto _ : state)
    {
        writeProject(rig, base + ".pto", start.initialHfov);
        const std::string quiet = " >/dev/null 2>&1";
        const bool ran = std::system(("cpfind -o '" + base + "_cp.pto' '" + base + ".pto'" + quiet).c_str()) == 0 &&
            std::system(("cpclean -o '" + base + "_clean.pto' '" + base + "_cp.pto'" + quiet).c_str()) == 0 &&
            std::system(("autooptimiser -a -o '" + base + "_opt.pto' '" + base + "_clean.pto'" + quiet).c_str()) == 0;
        state.PauseTiming();
        const std::vector<PhotoParam> found = ran ? readProject(base + "_opt.pto") : std::vector<PhotoParam>();
        solved = solved && found.size() == rig.spec.poses.size();
        worstPose = std::max(worstPose, worstRelativePoseError(rig.spec, found));
        worstFov = std::max(worstFov, worstFieldOfViewError(rig.spec, found));
        state.ResumeTiming();
    }
    state.counters["solved"] = solved;
    state.counters["runs"] = static_cast<double>(state.iterations());
    state.counters["worst_pose_deg"] = worstPose;
    state.counters["worst_hfov_deg"] = worstFov;
}

} // namespace

int main(int argc, char** argv)
{
    ensureApplication();
    const cv::Mat scene = texturedScene(4096, 2048, 20261216);
    const bool peer = havePeer();
    for (const RigSpec& spec : benchmarkRigs())
    {
        Rig rig{spec, renderV360Rig(spec, scene, folder().path().toStdString()), {}};
        for (size_t i = 0; i < rig.shots.size(); i++)
        {
            const std::string file = folder().path().toStdString() + "/peer_" + spec.name + "_" + std::to_string(i) + ".png";
            const QImage image = spec.circle > 0 ? rig.shots[i].copy(rigCropRects(spec)[0]) : rig.shots[i];
            image.save(QString::fromStdString(file));
            rig.files.push_back(file);
        }
        rigs().push_back(rig);
    }
    for (size_t i = 0; i < rigs().size(); i++)
    {
        const std::string name = rigs()[i].spec.name;
        benchmark::RegisterBenchmark(("BM_Calculation/" + name).c_str(), BM_Calculation, i)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(2);
        if (peer)
            benchmark::RegisterBenchmark(("BM_PeerChain/" + name).c_str(), BM_PeerChain, i)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(3);
    }
    if (!peer)
        std::printf("cpfind, cpclean or autooptimiser not found: the peer chain is skipped\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
