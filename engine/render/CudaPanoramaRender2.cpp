/*
 * Drives the panorama render in two stages. prepare checks the output size, loads and vets the
 * camera parameters, then builds each camera's reprojection maps, one stream and one event per
 * camera, and either linear blend weights with a float accumulator or the multi-band blender.
 * render checks the frames against that state, uploads them, optionally applies gain tables, then
 * reprojects and blends into dst. Failures end as false with a log line, and prepare also stores a
 * message for lastErrorText. prepare calls clear first and sets prepared only at its end, so a
 * failed prepare leaves the renderer unprepared.
 */
#include "engine/render/CudaPanoramaRender2.h"

#include "engine/blend/BlendMask.h"
#include "engine/kernels/CudaGainAdjust.h"
#include "engine/kernels/CudaReproject.h"
#include "engine/log/Log.h"
#include "engine/warp/ZReproject.h"

#include <exception>

namespace
{

// Method names used in the log lines.
const char* const kPrepare = "CudaPanoramaRender2::prepare";
const char* const kRender = "CudaPanoramaRender2::render";

void waitQuietly(gpu::Stream& stream)
{
    // A wait that throws is ignored, so one failing stream does not stop the waits on the others.
    try
    {
        stream.waitForCompletion();
    }
    catch (const std::exception&)
    {
    }
}

// Waits for the cameras' streams and the default stream (accumulator, blender), swallowing
// what they report: used on the way out of a failed render, whose own error is the one to
// report.
void waitAll(std::vector<gpu::Stream>& streams)
{
    for (gpu::Stream& s : streams)
        waitQuietly(s);
    waitQuietly(gpu::Stream::Null());
}

} // namespace

bool CudaPanoramaRender2::prepare(const std::string& paramFile, int highQualityBlend_, cv::Size srcSize_,
                                  cv::Size dstSize_)
{
    clear();
    prepared = 0;
    lastError.clear();

    // The panorama must have width = 2 x height with an even height: 4096 x 2048 passes, but 2050
    // x 1025 fails on the odd height.
    if (dstSize_.width % 2 != 0 || dstSize_.height % 2 != 0 || dstSize_.width != 2 * dstSize_.height)
    {
        logPrintf("Error in %s, dstSize not qualified\n", kPrepare);
        lastError = "panorama size " + std::to_string(dstSize_.width) + " x " + std::to_string(dstSize_.height) +
            ": the width must be twice the height, both even";
        return false;
    }
    std::string why;
    // A file that loads but yields no camera also fails. params is cleared so no partly loaded rig
    // remains.
    if (!loadPhotoParams(paramFile, params, why) || params.empty())
    {
        params.clear();
        logPrintf("Error in %s, load photo params failed\n", kPrepare);
        logPrintf("Error in %s, parameter file %s: %s\n", kPrepare, paramFile.c_str(), why.c_str());
        lastError = paramFile + ": " + why;
        return false;
    }
    // A rig that cannot be right would render black.
    for (size_t i = 0; i < params.size(); i++)
    {
        // Each camera is checked against the source frame size, and the first failing camera, by
        // index, is reported.
        why = impossibleCameraReason(params[i], srcSize_.width, srcSize_.height);
        if (why.empty())
            continue;
        params.clear();
        logPrintf("Error in %s, load photo params failed\n", kPrepare);
        logPrintf("Error in %s, parameter file %s: camera %d, %s\n", kPrepare, paramFile.c_str(), int(i),
            why.c_str());
        lastError = paramFile + ": camera " + std::to_string(i) + ", " + why;
        return false;
    }

    // Members are set only after every check has passed.
    highQualityBlend = highQualityBlend_;
    srcSize = srcSize_;
    dstSize = dstSize_;
    numImages = static_cast<int>(params.size());

    try
    {
        std::vector<cv::Mat> xmapsCpu(numImages), ymapsCpu(numImages), masks(numImages);
        for (int i = 0; i < numImages; i++)
            getReprojectMaps(params[i], srcSize, dstSize, xmapsCpu[i], ymapsCpu[i], masks[i]);

        // Both blend choices are built from the output-space masks that getReprojectMaps gives
        // each camera.
        if (highQualityBlend == 0)
        {
            std::vector<cv::Mat> weightsCpu;
            getLinearBlendWeights(masks, weightsCpu);
            weights.resize(numImages);
            for (int i = 0; i < numImages; i++)
                weights[i].upload(weightsCpu[i]);
            accumImage.create(dstSize, CV_32FC4);
        }
        else if (!blender.prepare(masks))
        {
            lastError = "the multi-band blender could not be prepared for " + std::to_string(dstSize.width) + " x " +
                std::to_string(dstSize.height);
            return false;
        }

        xmaps.resize(numImages);
        ymaps.resize(numImages);
        for (int i = 0; i < numImages; i++)
        {
            xmaps[i].upload(xmapsCpu[i]);
            ymaps[i].upload(ymapsCpu[i]);
        }

        streams.clear();
        accumDone.clear();
        // Each camera's uploads and kernels are queued on its own stream, and its event orders the
        // linear accumulation.
        for (int i = 0; i < numImages; i++)
        {
            streams.emplace_back();
            accumDone.emplace_back();
        }
    }
    catch (const std::exception& e)
    {
        logPrintf("Error in %s, exception caught: %s\n", kPrepare, e.what());
        // The exception text becomes the user-visible error.
        lastError = e.what();
        return false;
    }

    prepared = 1;
    return true;
}

bool CudaPanoramaRender2::render(const std::vector<cv::Mat>& frames, gpu::GpuMat& dst,
                                 const std::vector<std::vector<unsigned char>>& luts)
{
    if (!prepared)
    {
        logPrintf("Error in %s, have not prepared or prepare failed before\n", kRender);
        return false;
    }
    if (frames.size() != static_cast<std::size_t>(numImages))
    {
        logPrintf("Error in %s, size not equal\n", kRender);
        return false;
    }
    for (int i = 0; i < numImages; i++)
    {
        if (frames[i].size() != srcSize)
        {
            logPrintf("Error in %s, src[%d] size (%d, %d), not equal to (%d, %d)\n", kRender, i, frames[i].cols,
                      frames[i].rows, srcSize.width, srcSize.height);
            return false;
        }
        if (frames[i].type() != CV_8UC4)
        {
            logPrintf("Error in %s, type %d not equal to %d\n", kRender, frames[i].type(), CV_8UC4);
            return false;
        }
    }

    // Tables are used only when there is exactly one per camera and each has 256 entries. For
    // example, three cameras with two tables skip correction with a warning, while no tables skip
    // it silently.
    bool useLuts = luts.size() == static_cast<std::size_t>(numImages);
    for (std::size_t i = 0; useLuts && i < luts.size(); i++)
        useLuts = luts[i].size() == 256;
    if (!useLuts && !luts.empty())
        logPrintf("Warning in %s, the non-empty look up tables not satisfied, skip correction\n", kRender);

    try
    {
        srcImages.resize(numImages);
        reprojImages.resize(numImages);
        if (highQualityBlend)
        {
            for (int i = 0; i < numImages; i++)
                srcImages[i].upload(frames[i], streams[i]);
            if (useLuts)
            {
                for (int i = 0; i < numImages; i++)
                    cudaTransform(srcImages[i], srcImages[i], luts[i], streams[i]);
            }
            for (int i = 0; i < numImages; i++)
                cudaReprojectTo16S(srcImages[i], reprojImages[i], xmaps[i], ymaps[i], streams[i]);
            // The blender queues its work on the default stream, so every camera's reprojection
            // must finish first.
            for (int i = 0; i < numImages; i++)
                streams[i].waitForCompletion();
            blender.blend(reprojImages, dst);
        }
        else
        {
            accumImage.create(dstSize, CV_32FC4);
            for (int i = 0; i < numImages; i++)
                srcImages[i].upload(frames[i], streams[i]);
            if (useLuts)
            {
                for (int i = 0; i < numImages; i++)
                    cudaTransform(srcImages[i], srcImages[i], luts[i], streams[i]);
            }
            // Every camera adds into the one accumulator: camera i + 1 starts adding only
            // once camera i has finished. The first camera's pass clears it as it adds, the
            // last one stores the panorama's bytes.
            for (int i = 0; i < numImages; i++)
            {
                if (i > 0)
                    streams[i].waitEvent(accumDone[i - 1]);
                // A single camera is both first and last: it writes bytes straight into dst, given
                // an empty accumulator because there is nothing to add to.
                if (i == numImages - 1)
                    cudaReprojectWeightedAccumulateTo8U(srcImages[i], i == 0 ? gpu::GpuMat() : accumImage, xmaps[i],
                                                        ymaps[i], weights[i], dst, streams[i]);
                else if (i == 0)
                    cudaReprojectWeightedFirstTo32F(srcImages[i], accumImage, xmaps[i], ymaps[i], weights[i],
                                                    streams[i]);
                else
                    cudaReprojectWeightedAccumulateTo32F(srcImages[i], accumImage, xmaps[i], ymaps[i], weights[i],
                                                         streams[i]);
                // Camera i+1 waits on this event before touching the accumulator.
                accumDone[i].record(streams[i]);
            }
            // Only the last camera writes dst, but every stream is waited on so no queued work
            // remains when render returns.
            for (int i = 0; i < numImages; i++)
                streams[i].waitForCompletion();
        }
    }
    catch (const std::exception& e)
    {
        // Work already queued may still read the frames or write dst.
        waitAll(streams);
        // render leaves lastError unchanged; only the log carries the cause.
        logPrintf("Error in %s, exception caught: %s\n", kRender, e.what());
        return false;
    }
    return true;
}

void CudaPanoramaRender2::clear()
{
    params.clear();
    // Each image list is released element by element and then emptied.
    for (std::vector<gpu::GpuMat>* list : {&xmaps, &ymaps, &srcImages, &reprojImages, &weights})
    {
        for (gpu::GpuMat& m : *list)
            m.release();
        list->clear();
    }
    streams.clear();
    accumDone.clear();
    numImages = 0;
    prepared = 0;
    highQualityBlend = 0;
}

int CudaPanoramaRender2::getNumImages() const
{
    // Returns 0 while unprepared, even when a failed prepare has already set numImages.
    return prepared ? numImages : 0;
}
