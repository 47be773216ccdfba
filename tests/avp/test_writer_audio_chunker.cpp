// Cutting audio blocks into encoder-sized chunks: where chunks end, their time stamps and
// that every sample arrives once and in order, for packed and planar samples.

#include "avp/AudioSampleChunker.h"
#include "avp/AudioVideoFrame.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

struct Chunk
{
    int afterBlock;
    int64_t timeStamp;
    std::vector<int32_t> firstSamples; // first sample of every channel
};

// Feeds numBlocks blocks of blockLength samples (sample value = channel * 1000000 + index)
// and collects the completed chunks, checking that they hold consecutive samples.
std::vector<Chunk> run(int sampleType, int channels, int sampleRate, int blockLength, int chunkLength,
    int numBlocks, int64_t firstStamp)
{
    const bool planar = avp::isPlanarSampleType(sampleType);
    std::vector<std::vector<int32_t>> chunkPlanes(planar ? channels : 1,
        std::vector<int32_t>(size_t(chunkLength) * (planar ? 1 : channels)));
    uint8_t* chunk[8] = {};
    for (size_t i = 0; i < chunkPlanes.size(); i++)
        chunk[i] = (uint8_t*)chunkPlanes[i].data();

    avp::AudioSampleChunker chunker;
    EXPECT_TRUE(chunker.init(chunk, sampleRate, sampleType, channels, chunkLength));

    std::vector<Chunk> chunks;
    int64_t next = 0; // index of the next sample expected in a chunk
    for (int b = 0; b < numBlocks; b++)
    {
        std::vector<std::vector<int32_t>> blockPlanes(planar ? channels : 1,
            std::vector<int32_t>(size_t(blockLength) * (planar ? 1 : channels)));
        for (int s = 0; s < blockLength; s++)
            for (int c = 0; c < channels; c++)
            {
                int32_t v = c * 1000000 + b * blockLength + s;
                if (planar)
                    blockPlanes[c][s] = v;
                else
                    blockPlanes[0][size_t(s) * channels + c] = v;
            }
        uint8_t* block[8] = {};
        for (size_t i = 0; i < blockPlanes.size(); i++)
            block[i] = (uint8_t*)blockPlanes[i].data();
        int64_t stamp = firstStamp + int64_t(b) * blockLength * 1000000 / sampleRate;
        EXPECT_TRUE(chunker.push(block, sampleRate, sampleType, channels, blockLength, stamp));
        while (chunker.pop())
        {
            Chunk done{b, chunker.chunkTimeStamp(), {}};
            for (int s = 0; s < chunkLength; s++)
                for (int c = 0; c < channels; c++)
                {
                    int32_t v = planar ? chunkPlanes[c][s] : chunkPlanes[0][size_t(s) * channels + c];
                    EXPECT_EQ(v, c * 1000000 + next + s) << "chunk " << chunks.size() << " sample " << s;
                }
            for (int c = 0; c < channels; c++)
                done.firstSamples.push_back(planar ? chunkPlanes[c][0] : chunkPlanes[0][c]);
            next += chunkLength;
            chunks.push_back(done);
        }
    }
    return chunks;
}

TEST(AudioSampleChunker, ChunksCarryTheTimeOfTheirFirstSample)
{
    // 1024-sample chunks from 10 ms blocks at 48 kHz: the first chunk completes in the third
    // block and starts in the first; the second starts 64 samples into the third block.
    for (int sampleType : {avp::SampleTypeS32, avp::SampleTypeS32P, avp::SampleTypeFLT, avp::SampleTypeFLTP})
    {
        SCOPED_TRACE(sampleType);
        std::vector<Chunk> chunks = run(sampleType, 2, 48000, 480, 1024, 7, 1000000);
        ASSERT_EQ(chunks.size(), 3u); // 3360 samples
        EXPECT_EQ(chunks[0].afterBlock, 2);
        EXPECT_EQ(chunks[0].timeStamp, 1000000);
        EXPECT_EQ(chunks[1].afterBlock, 4);
        EXPECT_EQ(chunks[1].timeStamp, 1021333); // 1024 / 48000 s after the first sample
        EXPECT_EQ(chunks[2].afterBlock, 6);
        EXPECT_EQ(chunks[2].timeStamp, 1042667);
        EXPECT_EQ(chunks[1].firstSamples, (std::vector<int32_t>{1024, 1001024}));
    }
}

TEST(AudioSampleChunker, BlocksLongerThanAChunkGiveSeveralChunks)
{
    std::vector<Chunk> chunks = run(avp::SampleTypeS32, 1, 44100, 2500, 1024, 2, 0);
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[0].afterBlock, 0);
    EXPECT_EQ(chunks[1].afterBlock, 0);
    EXPECT_EQ(chunks[2].afterBlock, 1); // holds 452 samples of block 0
    EXPECT_EQ(chunks[2].timeStamp, int64_t(2048 / 44100.0 * 1000000 + 0.5));
    EXPECT_EQ(chunks[3].timeStamp, int64_t(3072 / 44100.0 * 1000000 + 0.5));
}

TEST(AudioSampleChunker, RefusesUnknownTypesAndBlocksOfAnotherFormat)
{
    int32_t plane[1024 * 2];
    uint8_t* planes[8] = {(uint8_t*)plane};
    avp::AudioSampleChunker chunker;
    EXPECT_FALSE(chunker.init(planes, 48000, -1, 2, 1024));
    EXPECT_FALSE(chunker.init(planes, 48000, 42, 2, 1024));
    ASSERT_TRUE(chunker.init(planes, 48000, avp::SampleTypeS32, 2, 1024));

    int32_t block[2048 * 2] = {};
    uint8_t* blockPlanes[8] = {(uint8_t*)block};
    EXPECT_FALSE(chunker.push(blockPlanes, 44100, avp::SampleTypeS32, 2, 2048, 0));
    EXPECT_FALSE(chunker.pop());
    EXPECT_FALSE(chunker.push(blockPlanes, 48000, avp::SampleTypeFLT, 2, 2048, 0));
    EXPECT_FALSE(chunker.pop());
    EXPECT_FALSE(chunker.push(blockPlanes, 48000, avp::SampleTypeS32, 1, 2048, 0));
    EXPECT_FALSE(chunker.pop());
    EXPECT_TRUE(chunker.push(blockPlanes, 48000, avp::SampleTypeS32, 2, 2048, 0));
    EXPECT_TRUE(chunker.pop());
}

TEST(AudioSampleChunker, BytesPerSampleFollowTheSampleType)
{
    const std::pair<int, int> cases[] = {{0, 1}, {5, 1}, {1, 2}, {6, 2}, {2, 4}, {3, 4}, {7, 4},
        {8, 4}, {4, 8}, {9, 8}, {-1, 0}, {42, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(avp::AudioSampleChunker::bytesPerSampleOf(c.first), c.second) << c.first;
}

} // namespace
