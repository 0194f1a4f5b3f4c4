// Remote videos play in the app's own page in the real host under Xvfb: from
// the library, a workspace card opens the workspace view, where the page
// registers ffmpeg-made files of the media stand-in (WebM, and H.264 MP4 with
// its index at the end; one flat colour per second) and plays them in
// <video crossorigin=anonymous>. After a seek to 7.5 s the frame drawn on a
// canvas shows second 7's colour, untainted; ffprobe reads the duration from
// localUrl; after a reload the old addresses answer 404 and four new streams
// register.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/embedded_chunks.h"
#include "support/host_runner.h"
#include "support/page_input.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One colour a second, far enough apart to tell after lossy coding.
constexpr std::array<std::array<int, 3>, 10> kColours{{{255, 0, 0},
                                                       {0, 255, 0},
                                                       {0, 0, 255},
                                                       {255, 255, 0},
                                                       {255, 0, 255},
                                                       {0, 255, 255},
                                                       {255, 255, 255},
                                                       {128, 128, 0},
                                                       {0, 128, 128},
                                                       {128, 0, 128}}};

// Writes the colour as ffmpeg's color source reads it: {128, 128, 0} becomes "0x808000". With
// components from 0 to 255 that is eight characters and the terminating zero, well inside the
// buffer.
std::string hex(const std::array<int, 3>& c) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02x%02x%02x", c[0], c[1], c[2]);
  return text;
}

// Ten seconds at 10 frames a second, a key frame each second.
void make_fixture(const fs::path& out, const std::vector<std::string>& codec) {
  std::vector<std::string> argv{"/usr/bin/ffmpeg", "-v", "error", "-y"};
  std::string inputs;
  // Each colour becomes its own one-second lavfi input, and `inputs` gathers the pad labels in the
  // same order, "[0:v][1:v]" after two rounds. That order is why second i of the clip shows
  // kColours[i].
  for (std::size_t i = 0; i < kColours.size(); i++) {
    argv.insert(argv.end(), {"-f", "lavfi", "-i", "color=c=" + hex(kColours[i]) + ":s=160x120:r=10:d=1"});
    inputs += "[" + std::to_string(i) + ":v]";
  }
  // concat's n=10 is written out by hand and has to equal the size of kColours. -g 10 allows at
  // most ten frames between key frames, one second at r=10, so a seek has little to decode before
  // its target.
  argv.insert(argv.end(),
              {"-filter_complex", inputs + "concat=n=10:v=1:a=0,format=yuv420p[v]", "-map", "[v]", "-g", "10"});
  // ffmpeg applies output options to the file named after them, so the codec's options go behind
  // the inputs and the output path stays last.
  argv.insert(argv.end(), codec.begin(), codec.end());
  argv.push_back(out.string());
  test::capture(argv);
}

// Reads the file unchanged. One that cannot be opened gives an empty string, which the test's
// search for "moov" then reports.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Picks the index with the smallest squared RGB distance, so the small shifts of lossy coding do
// not matter. A pixel of (130, 126, 3) is 4 + 4 + 9 = 17 away from {128, 128, 0} and more than
// 30000 from the others, which gives 7. On a tie the earlier colour stays.
int nearest_colour(const nlohmann::json& pixel) {
  int best = -1;
  long best_distance = 0;
  for (std::size_t i = 0; i < kColours.size(); i++) {
    long distance = 0;
    for (int c = 0; c < 3; c++) {
      const long d = pixel[c].get<long>() - kColours[i][c];
      distance += d * d;
    }
    // best < 0 takes the first colour without a comparison, so best_distance needs no large
    // starting value.
    if (best < 0 || distance < best_distance) {
      best = static_cast<int>(i);
      best_distance = distance;
    }
  }
  return best;
}

// The stand-in, stopped with the test.
struct StandIn {
  test::Child child;
  nlohmann::json ports;
  explicit StandIn(const fs::path& root, const fs::path& logs) {
    child = test::spawn({(test::source_root() / "node_modules/.bin/tsx").string(),
                         (test::source_root() / "tools/media-upstream/main.ts").string(), "--root", root.string()},
                        {}, logs);
    for (int i = 0; i < 1200 && ports.is_null(); i++) {
      std::this_thread::sleep_for(25ms);
      // Parsed without exceptions, because the output may still be empty or half written. Such a
      // parse gives a discarded value, which does not count as null and would end the loop, so it
      // is set back to null for another round.
      ports = nlohmann::json::parse(test::read_text(child.stdout_path), nullptr, false);
      if (ports.is_discarded()) ports = nullptr;
    }
  }
  ~StandIn() {
    test::kill_child(child, SIGTERM);
    test::wait_for(child, 5s);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(ports["port"].get<int>()); }
};

// Builds a piece of page script that both the first and the reloaded page include. It leaves
// `host`, `upstream`, `sizes` and `streams` declared for the code after it, which must not declare
// them again. Each name is registered twice, under its own docId, "first:0" to "first:3" for docs
// "first". The order webm, mp4, webm, mp4 makes streams[0] and streams[1] one of each kind, which
// the playing and the ffprobe loop count on.
std::string register_script(const std::string& base, const nlohmann::json& sizes, const std::string& docs) {
  return "const host = window.__VELTO_HOST__;\nconst upstream = " + nlohmann::json(base).dump() +
         ";\nconst sizes = " + sizes.dump() + R"JS(;
    const register = (name, n) => host.invoke("register_direct_stream", {
      request: { url: upstream + "/" + name, filename: name, size: sizes[name], docId: )JS" +
         nlohmann::json(docs).dump() + R"JS( + ":" + n },
    });
    const streams = [];
    for (const [n, name] of ["colours.webm", "colours.mp4", "colours.webm", "colours.mp4"].entries()) {
      streams.push(await register(name, n));
    }
  )JS";
}

TEST(MediaStream, RemoteVideosPlayAndSeekInTheWorkspaceViewAndAReloadFreesTheirStreams) {
  ASSERT_FALSE(test::embedded_chunk("app-store").empty()) << "no app-store chunk among the embedded files";
  test::HostHome home;
  const fs::path media = home.root / "media";
  fs::create_directories(media);
  make_fixture(media / "colours.webm", {"-c:v", "libvpx", "-b:v", "300k"});
  // Without a faststart flag ffmpeg's MP4 muxer writes the index, moov, behind the media data,
  // mdat. A player then has to read near the end of the file before it can show a frame, so this
  // clip tests range requests as well.
  make_fixture(media / "colours.mp4", {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"});
  const std::string mp4 = bytes_of(media / "colours.mp4");
  ASSERT_NE(mp4.find("moov"), std::string::npos);
  // A file without "mdat" fails here too, since find then gives npos and nothing is greater than
  // that.
  ASSERT_GT(mp4.find("moov"), mp4.find("mdat")) << "the MP4's index is meant to come last";
  // The keys are the names that `register` looks up with sizes[name], so they have to match the
  // fixtures' file names.
  const nlohmann::json sizes = {{"colours.webm", fs::file_size(media / "colours.webm")},
                                {"colours.mp4", fs::file_size(media / "colours.mp4")}};

  StandIn upstream(media, home.logs);
  ASSERT_TRUE(upstream.ports.is_object()) << test::read_text(upstream.child.stderr_path);
  const std::string base = upstream.base();

  // Runs in the page after the reload. What it returns is what visit_ready hands to the test as
  // `ready`.
  const std::string after_reload = test::app_store_prelude() + register_script(base, sizes, "reloaded") + R"JS(
    return { streams };
  )JS";
  // Holds the reloaded page open while the test checks its streams from outside. It asks for the
  // flag "checked" 2400 times, 25 ms apart, so for at least 60 s, and then gives up with released
  // false, which the test reports.
  const std::string wait_for_test = "const upstream = " + nlohmann::json(base).dump() + R"JS(;
    for (let i = 0; i < 2400; i++) {
      if ((await fetch(upstream + "/__control/flags/checked")).ok) return { released: true };
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
    return { released: false };
  )JS";
  const nlohmann::json visit = {
      {"reload", true}, {"width", 1200}, {"height", 800}, {"ready", after_reload}, {"then", wait_for_test}};
  // Marks the old addresses before it returns, because the returned probeVisit is what brings the
  // reload, and the test needs those addresses afterwards. In `play`, the pause before the seek
  // keeps the picture at 7.5 s while it is drawn. onseeked can be set after currentTime, since the
  // event is not sent until the running script yields. Reading the pixel doubles as the
  // cross-origin check, as getImageData throws on a tainted canvas.
  const std::string first = test::app_store_prelude() + R"JS(
    const ws = (await store().createWorkspace("影片工作区", null)).id;
    store().goToLibrary();
    (await until(() => store().activeTabId === null && document.querySelector('[aria-label="打开 影片工作区"]'), "the card")).click();
    await until(() => store().activeTabId === ws && document.querySelector(".study-pane[data-dock-group-id]"), "the workspace view");
  )JS" + register_script(base, sizes, "first") +
                            R"JS(
    const play = async (url) => {
      const video = document.createElement("video");
      video.crossOrigin = "anonymous";
      video.muted = true;
      video.style = "position:fixed;left:0;top:0;width:160px;height:120px;z-index:10000";
      document.body.append(video);
      const failed = () => new Error("video error " + (video.error ? video.error.code + " " + video.error.message : ""));
      video.src = url;
      await new Promise((resolve, reject) => {
        video.onplaying = resolve;
        video.onerror = () => reject(failed());
        video.play().catch(reject);
      });
      video.pause();
      video.currentTime = 7.5;
      await new Promise((resolve, reject) => {
        video.onseeked = resolve;
        video.onerror = () => reject(failed());
      });
      // The seeked frame is painted by the next frame callback, which a paused video may never get.
      await new Promise((resolve) => {
        if (video.requestVideoFrameCallback) video.requestVideoFrameCallback(resolve);
        setTimeout(resolve, 500);
      });
      const canvas = document.createElement("canvas");
      canvas.width = 160;
      canvas.height = 120;
      const context = canvas.getContext("2d");
      context.drawImage(video, 0, 0, 160, 120);
      const pixel = [...context.getImageData(80, 60, 1, 1).data].slice(0, 3); // throws when tainted
      const result = { duration: video.duration, time: video.currentTime, pixel };
      video.remove();
      return result;
    };
    const played = { webm: await play(streams[0].localUrl), mp4: await play(streams[1].localUrl) };
    await host.invoke("probe_mark", { name: "first", data: streams.map((s) => s.localUrl) });
    return { streams, played, probeVisit: Object.assign()JS" +
                            visit.dump() + R"JS(, { url: location.href }) };
  )JS";

  test::HostOptions options;
  options.env = {{"VELTO_PROBE_UPSTREAM_ALLOW", "127.0.0.1:" + std::to_string(upstream.ports["port"].get<int>())},
                 {"VELTO_LOG", "debug"}};
  test::StartedHost host = test::start_host(home, first, options);
  // Returns once the reloaded page has registered its streams. The 120 s therefore cover the
  // workspace, both plays, the reload and the new registrations.
  const nlohmann::json ready = test::visit_ready(host, 120s);
  ASSERT_TRUE(ready.is_object()) << ready.dump() << test::read_text(host.child.stderr_path);
  ASSERT_EQ(ready["streams"].size(), 4u) << ready.dump();

  // While the reloaded page waits: ffprobe reads the new streams, the old ones are gone.
  for (int i = 0; i < 2; i++) {
    // nw=1:nk=1 leaves the bare number, such as "10.000000" and a line end, which stod accepts.
    // Empty output is read as "0", so a failed probe misses the range instead of making stod
    // throw.
    const std::string duration =
        test::capture({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                       "default=nw=1:nk=1", ready["streams"][i]["localUrl"].get<std::string>()});
    EXPECT_NEAR(std::stod(duration.empty() ? "0" : duration), 10.0, 0.2) << ready["streams"][i];
  }
  const std::optional<nlohmann::json> old = test::page_mark(host, "first", 10s);
  ASSERT_TRUE(old && old->size() == 4) << (old ? old->dump() : "no mark");
  // All four old addresses are asked, including the two that were not played. The body is thrown
  // away and -w prints the status, so the captured text is the code alone.
  for (const nlohmann::json& url : *old) {
    EXPECT_EQ(test::capture({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-r", "0-9",
                             url.get<std::string>()}),
              "404")
        << url;
  }
  // Lets the waiting page finish. This has to come after the checks of the live streams and before
  // finish_host, which waits for the page's result.
  test::capture({"/usr/bin/curl", "-s", "-X", "POST", base + "/__control/flags/checked"});
  test::PageRun run = test::finish_host(host, 90s);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const nlohmann::json& result = run.result;
  ASSERT_FALSE(result.contains("probeError")) << result.dump();
  // `result` is const, and nlohmann's const operator[] needs the key to exist, so its presence is
  // asserted before it is read.
  ASSERT_TRUE(result["probeVisit"].contains("then")) << result.dump();
  EXPECT_EQ(result["probeVisit"]["then"]["released"], true);

  // 7.5 s lies in the middle of second 7, so landing a few frames off still shows colour 7. The
  // 0.05 s allowed for the time is half a frame at 10 frames a second.
  for (const char* kind : {"webm", "mp4"}) {
    const nlohmann::json& played = result["played"][kind];
    EXPECT_NEAR(played["duration"].get<double>(), 10.0, 0.2) << kind << " " << played;
    EXPECT_NEAR(played["time"].get<double>(), 7.5, 0.05) << kind << " " << played;
    EXPECT_EQ(nearest_colour(played["pixel"]), 7) << kind << " " << played;
  }
  for (std::size_t i = 0; i < 4; i++) {
    EXPECT_NE(result["streams"][i]["streamId"], ready["streams"][i]["streamId"]);
  }
  // The origin WebKit's media loader sends from the app's page, which the server must admit exactly.
  EXPECT_NE(run.stderr_text.find("streamer: GET range=- origin=velto-app://localhost\n"), std::string::npos)
      << run.stderr_text;
}

}  // namespace
}  // namespace velto
