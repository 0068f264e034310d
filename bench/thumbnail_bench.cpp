// The cost of making thumbnails, beside a floor measured in the same run: a full
// decode of the same file with the same library plus encoding the two output sizes
// at quality 80. make_thumbnails should stay within 1.5x that floor. For reference
// only: libjpeg's decode scaled to 1/2 plus the two encodes (it skips the filters
// that fix the pixel values). Also the peak resident memory of one 12 MP make, the
// throughput with one and two makers at once, and answers from the cache.
//
// Inputs are made here (photo-like synthetic images): 50 JPEGs of 4000 x 3000 at
// quality 90, every fifth with orientation 6; a 16-bit RGBA PNG of 3000 x 2000; a
// WebP of 4000 x 3000. QUARN_THUMB_BENCH_DIR keeps them in that folder (for
// bench/thumbnail_reference, which times another program on the same files).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "image_decode.h"
#include "image_fixture.h"
#include "jpeg_encode.h"
#include "jpeg_support.h"
#include "media.h"
#include "resample.h"
#include "thumbnail_make.h"
#include "thumbnail_worker.h"

namespace {

namespace fs = std::filesystem;
using namespace quarn;

constexpr int kJpegCount = 50;

struct Inputs {
  fs::path dir;
  bool keep = false;
  std::vector<fs::path> jpegs;
  fs::path png16;
  fs::path webp;
  // The two output sizes, ready to encode, for the floor.
  Pixels8 preview_rgb, card_rgb;

  Inputs() {
    const char* kept = std::getenv("QUARN_THUMB_BENCH_DIR");
    keep = kept != nullptr && *kept != '\0';
    dir = keep ? fs::path(kept) : fs::temp_directory_path() / fmt::format("quarn-thumb-bench-{}", ::getpid());
    fs::create_directories(dir);
    auto write = [&](const std::string& name, const std::string& bytes) {
      fs::path p = dir / name;
      std::ofstream(p, std::ios::binary) << bytes;
      return p;
    };
    for (int i = 0; i < kJpegCount; ++i) {
      std::string exif = i % 5 == 0 ? quarn::testing::exif_orientation_block(6) : std::string();
      jpegs.push_back(write(fmt::format("photo-{:02d}.jpg", i),
                            quarn::testing::jpeg_file(quarn::testing::photo(4000, 3000, 3, i + 1), 90, exif)));
    }
    Pixels16 deep(3000, 2000, 4);
    Pixels8 base = quarn::testing::photo(3000, 2000, 4, 99);
    for (std::size_t i = 0; i < deep.samples.size(); ++i) {
      deep.samples[i] = static_cast<std::uint16_t>(base.samples[i] * 257 + (i % 7) * 13);
    }
    png16 = write("deep.png", quarn::testing::png_file(Image(deep), {}, 6));
    webp = write("photo.webp", quarn::testing::webp_file(quarn::testing::photo(4000, 3000, 3, 77), 90));
    preview_rgb = quarn::testing::photo(1600, 1200, 3, 5);
    card_rgb = quarn::testing::photo(480, 360, 3, 6);
  }
  ~Inputs() {
    std::error_code ec;
    if (!keep) fs::remove_all(dir, ec);
  }
};

Inputs& inputs() {
  static Inputs in;
  return in;
}

void encode_both(const Inputs& in) {
  benchmark::DoNotOptimize(encode_jpeg(in.preview_rgb, kThumbnailJpegQuality));
  benchmark::DoNotOptimize(encode_jpeg(in.card_rgb, kThumbnailJpegQuality));
}

void BM_ThumbnailMakeJpeg12MP(benchmark::State& state) {
  const Inputs& in = inputs();
  std::size_t i = 0;
  for (auto _ : state) {
    auto made = make_thumbnails(in.jpegs[i++ % in.jpegs.size()]);
    if (!made) state.SkipWithError("make failed");
    benchmark::DoNotOptimize(made);
  }
}
BENCHMARK(BM_ThumbnailMakeJpeg12MP)->Unit(benchmark::kMillisecond)->Iterations(kJpegCount);

void BM_ThumbnailFloorJpeg12MP(benchmark::State& state) {
  const Inputs& in = inputs();
  std::size_t i = 0;
  for (auto _ : state) {
    auto decoded = decode_image_file(in.jpegs[i++ % in.jpegs.size()]);
    benchmark::DoNotOptimize(decoded);
    encode_both(in);
  }
}
BENCHMARK(BM_ThumbnailFloorJpeg12MP)->Unit(benchmark::kMillisecond)->Iterations(kJpegCount);

// libjpeg's own 1/2 scaled decode, for reference.
void scaled_decode(const std::string& bytes) {
  jpeg_decompress_struct info{};
  JpegErrorTrap trap;
  info.err = install_jpeg_error_trap(trap);
  if (setjmp(trap.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&info, TRUE);
  info.scale_num = 1;
  info.scale_denom = 2;
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  std::vector<unsigned char> row(std::size_t{info.output_width} * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&info, &r, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
}

void BM_ThumbnailReferenceScaledJpeg12MP(benchmark::State& state) {
  const Inputs& in = inputs();
  std::vector<std::string> files;
  for (const auto& p : in.jpegs) {
    std::ifstream f(p, std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  std::size_t i = 0;
  for (auto _ : state) {
    scaled_decode(files[i++ % files.size()]);
    encode_both(in);
  }
}
BENCHMARK(BM_ThumbnailReferenceScaledJpeg12MP)->Unit(benchmark::kMillisecond)->Iterations(kJpegCount);

// make_thumbnails and its floor for one of the other inputs.
void BM_ThumbnailMake(benchmark::State& state, fs::path Inputs::*file) {
  const Inputs& in = inputs();
  for (auto _ : state) {
    auto made = make_thumbnails(in.*file);
    if (!made) state.SkipWithError("make failed");
    benchmark::DoNotOptimize(made);
  }
}
BENCHMARK_CAPTURE(BM_ThumbnailMake, Png16RGBA3000x2000, &Inputs::png16)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_ThumbnailMake, Webp12MP, &Inputs::webp)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ThumbnailFloor(benchmark::State& state, fs::path Inputs::*file) {
  const Inputs& in = inputs();
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode_image_file(in.*file));
    encode_both(in);
  }
}
BENCHMARK_CAPTURE(BM_ThumbnailFloor, Png16RGBA3000x2000, &Inputs::png16)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_ThumbnailFloor, Webp12MP, &Inputs::webp)->Unit(benchmark::kMillisecond)->Iterations(10);

// Peak resident memory of one 12 MP make in a child process, above what the child
// held before it, against the decoded image's 36 MB. The child's allocator takes
// everything from its heap and never gives memory back, so its resident size only
// grows and the size after the make is the peak.
std::uint64_t status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}

void BM_ThumbnailPeakMemoryJpeg12MP(benchmark::State& state) {
  const Inputs& in = inputs();
  double peak_mib = 0;
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) return state.SkipWithError("pipe");
    pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      ::malloc_trim(0);  // free memory the parent left resident would hide the growth
      ::mallopt(M_MMAP_MAX, 0);
      ::mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
      const std::uint64_t before = status_kib("VmRSS:");
      {
        auto made = make_thumbnails(in.jpegs[1]);
        benchmark::DoNotOptimize(made);
      }
      const std::uint64_t peak = status_kib("VmRSS:") - before;
      (void)!::write(fds[1], &peak, sizeof peak);
      ::_exit(0);
    }
    ::close(fds[1]);
    std::uint64_t peak_kib = 0;
    (void)!::read(fds[0], &peak_kib, sizeof peak_kib);
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    peak_mib = static_cast<double>(peak_kib) / 1024.0;
  }
  const double decoded_mib = 4000.0 * 3000.0 * 3.0 / (1024.0 * 1024.0);
  state.counters["peak_MiB"] = peak_mib;
  state.counters["decoded_MiB"] = decoded_mib;
  state.counters["peak_per_decoded"] = peak_mib / decoded_mib;
}
BENCHMARK(BM_ThumbnailPeakMemoryJpeg12MP)->Unit(benchmark::kMillisecond)->Iterations(1);

// Eight different photos requested by four threads at once through one registry:
// processors 2 allow one maker, processors 4 allow two. Items per second compare.
void BM_ThumbnailThroughput(benchmark::State& state) {
  const Inputs& in = inputs();
  const unsigned processors = static_cast<unsigned>(state.range(0));
  const fs::path root = in.dir / fmt::format("throughput-{}", processors);
  constexpr int kItems = 8;
  std::vector<ThumbnailJob> jobs;
  for (int i = 0; i < kItems; ++i) {
    jobs.push_back({thumbs_dir(root), fmt::format("{:08d}-0000-4000-8000-000000000000", i),
                    fmt::format("{:064x}", i + 1), "image/jpeg", in.jpegs[static_cast<std::size_t>(i)]});
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(root, ec);
    ThumbnailInFlight registry(processors);
    std::atomic<int> next{0};
    state.ResumeTiming();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int k; (k = next++) < kItems;) {
          (void)get_or_make_thumbnail(jobs[static_cast<std::size_t>(k)], ThumbnailKind::kCard, registry,
                                      make_thumbnails);
        }
      });
    }
    for (auto& t : threads) t.join();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_ThumbnailThroughput)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// 1,000 card requests for items whose cards are stored.
void BM_ThumbnailCachedCard(benchmark::State& state) {
  const Inputs& in = inputs();
  const fs::path root = in.dir / "cached";
  std::vector<ThumbnailJob> jobs;
  for (int i = 0; i < 4; ++i) {
    jobs.push_back({thumbs_dir(root), fmt::format("{:08d}-0000-4000-8000-000000000000", i),
                    fmt::format("{:064x}", i + 1), "image/jpeg", in.jpegs[static_cast<std::size_t>(i)]});
    if (get_or_make_thumbnail(jobs.back(), ThumbnailKind::kCard).kind != ThumbnailAnswer::Kind::kFile) {
      return state.SkipWithError("card not stored");
    }
  }
  std::size_t i = 0;
  for (auto _ : state) {
    auto answer = get_or_make_thumbnail(jobs[i++ % jobs.size()], ThumbnailKind::kCard);
    benchmark::DoNotOptimize(answer);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_ThumbnailCachedCard)->Unit(benchmark::kMicrosecond)->Iterations(1000);

}  // namespace
