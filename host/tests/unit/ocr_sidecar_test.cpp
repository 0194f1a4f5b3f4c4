// The OCR worker's host side against the stand-in worker (tools/ocr-worker),
// whose misbehaviours are chosen by the request's cluster id.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "lib/host_modules.h"
#include "ocr_sidecar/ocr_commands.h"
#include "support/fake_desktop.h"
#include "support/process.h"
#include "sys/child_process.h"

namespace velto::ocr_sidecar {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path stand_in() { return test::source_root() / "tools" / "ocr-worker" / "ocr_worker.py"; }

// The temporary stream closes at the end of its statement, so the text is on disk before the mode
// changes and before a test runs the file. The executable mode lets the owner run it and everyone
// else read it.
void write_file(const fs::path& path, const std::string& text, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  if (executable) fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// Sets an environment variable for one test; restores it after.
class ScopedEnv {
 public:
  // The old value is copied because setenv may invalidate the pointer that getenv returned. The
  // name is kept as a pointer and must outlive this object. An absent value removes the variable
  // for the scope.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // A variable that was not set before is removed again, not left empty. Nested guards on one name
  // unwind in reverse order, so an inner one brings back the outer one's setting.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

OcrRequest request(std::string id, std::string image = "iVBORw0KGgo=") {
  return OcrRequest{std::move(id), "pix2text", std::move(image), std::nullopt};
}

// Asks the worker to report on its own process and returns that report as JSON, with members such
// as argv, cwd and modelDir. A failed round trip is recorded here and gives null, on which a
// member lookup yields null instead of crashing the test.
nlohmann::json described(OcrWorker& worker) {
  auto reply = worker.round_trip(request("fault-describe"), 20s);
  EXPECT_TRUE(reply.ok()) << reply.error();
  if (!reply) return nullptr;
  return nlohmann::json::parse(std::get<OcrResponse>(reply.value()).text);
}

// Gives each test two empty sidecar folders, searched in the order first, second. Tests put a
// script, an executable or a models folder into them and then call start().
class OcrWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::make_temp_dir("velto-ocr");
    first_ = root_ / "first" / "sidecar";
    second_ = root_ / "second" / "sidecar";
    fs::create_directories(first_);
    fs::create_directories(second_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The stand-in as "ocr_worker.py" in `folder`.
  void place_script(const fs::path& folder) { fs::copy_file(stand_in(), folder / kWorkerScript); }

  // An ASSERT cannot be used in a function that returns a value, so a failed start is recorded and
  // null comes back. Callers must check the pointer before using it.
  std::unique_ptr<OcrWorker> start() {
    auto started = start_ocr_worker({first_, second_});
    EXPECT_TRUE(started.ok()) << started.error();
    return started ? std::move(started).value() : nullptr;
  }

  ScopedEnv faults_{"VELTO_OCR_STANDIN_FAULTS", "1"};
  // This and the next guard clear settings that the developer's own shell may carry and that would
  // change which models or interpreter the worker uses.
  ScopedEnv model_dir_{kModelDirEnv, std::nullopt};
  ScopedEnv python_{kPythonEnv, std::nullopt};
  fs::path root_, first_, second_;
};

TEST_F(OcrWorkerTest, TheExecutableInAnyFolderBeatsTheScript) {
  place_script(first_);
  // The copy has another name so that it is not found as a worker script, and so that argv shows
  // which of the two was run.
  fs::copy_file(stand_in(), second_ / "impl.py");
  // The executable is a shell wrapper that starts its neighbour impl.py. The script sits in the
  // earlier folder, so a search that went folder by folder would choose it and fail the check
  // below.
  write_file(second_ / kWorkerExecutable, "#!/bin/sh\nexec python3 -u \"$(dirname \"$0\")/impl.py\"\n", true);
  auto worker = start();
  ASSERT_TRUE(worker);
  nlohmann::json self = described(*worker);
  EXPECT_EQ(self["argv"], nlohmann::json::array({(second_ / "impl.py").string()}));
}

TEST_F(OcrWorkerTest, NoWorkerInAnyFolderIsUnavailable) {
  auto started = start_ocr_worker({first_, second_});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "Local OCR worker is unavailable");
}

TEST_F(OcrWorkerTest, PythonComesFromAnAbsolutePathOnlyNeverTheWorkingDirectory) {
  place_script(second_);
  // Decoys where a careless search would look: the working directory, named
  // by "" and "." on PATH, and a bare VELTO_OCR_PYTHON.
  fs::path work = root_ / "work";
  // Each decoy creates this file when it runs, so its absence at the end proves that none was
  // executed.
  fs::path marker = root_ / "decoy-ran";
  for (const char* decoy : {"python3", "decoy"}) {
    write_file(work / decoy, "#!/bin/sh\ntouch " + marker.string() + "\nexit 1\n", true);
  }
  // The real interpreter is looked up before PATH changes, and its full path is written into the
  // wrappers. A wrapper that searched PATH itself could find itself or a decoy.
  auto real = sys::find_on_path("python3", std::getenv("PATH"));
  ASSERT_TRUE(real);
  fs::path wrappers = root_ / "bin";
  fs::path log = root_ / "wrapper.log";
  // Each wrapper appends its own word to the log and then becomes the real Python, so the log
  // tells which interpreter every start used.
  write_file(wrappers / "python3", "#!/bin/sh\necho path >> " + log.string() + "\nexec " + *real + " \"$@\"\n", true);
  write_file(wrappers / "chosen", "#!/bin/sh\necho chosen >> " + log.string() + "\nexec " + *real + " \"$@\"\n", true);
  const fs::path cwd = fs::current_path();
  // The working directory belongs to the whole process. It is set back further down, before
  // TearDown deletes the folder that contains it.
  fs::current_path(work);
  // The leading colon makes an empty entry and the dot a second one; both mean the working
  // directory. They come before the wrappers, so a search that honoured them would run the decoy
  // python3.
  ScopedEnv path("PATH", std::string(":.:") + wrappers.string() + ":" + std::getenv("PATH"));
  {
    // A bare name is not an absolute path, so the setting is passed over and the search goes on to
    // PATH, where the wrapper is the first acceptable match.
    ScopedEnv bare(kPythonEnv, "decoy");
    auto worker = start();
    ASSERT_TRUE(worker);
    nlohmann::json self = described(*worker);
    EXPECT_EQ(self["argv"], nlohmann::json::array({(second_ / kWorkerScript).string()}));
    // The worker runs in the folder with the decoys, which shows that they really were within
    // reach.
    EXPECT_EQ(self["cwd"], work.string());
  }
  {
    // An absolute path in the variable wins over the python3 wrapper on PATH.
    ScopedEnv absolute(kPythonEnv, (wrappers / "chosen").string());
    auto worker = start();
    ASSERT_TRUE(worker);
    described(*worker);
  }
  fs::current_path(cwd);
  // One word for each start, in order: the first block fell back to PATH and the second used the
  // named interpreter.
  EXPECT_EQ(test::read_text(log), "path\nchosen\n");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(OcrWorkerTest, TheFirstModelsFolderUnlessTheHostNamesOne) {
  place_script(first_);
  fs::create_directories(first_ / "models");
  fs::create_directories(second_ / "models");
  {
    // Both folders have models, so the search order decides and the first is reported.
    auto worker = start();
    ASSERT_TRUE(worker);
    EXPECT_EQ(described(*worker)["modelDir"], (first_ / "models").string());
  }
  {
    // The named folder beats the two that exist beside the worker and is reported as given. The
    // guard ends with the block, so the last start runs without it.
    ScopedEnv named(kModelDirEnv, "/opt/models");
    auto worker = start();
    ASSERT_TRUE(worker);
    EXPECT_EQ(described(*worker)["modelDir"], "/opt/models");
  }
  fs::remove_all(first_ / "models");
  fs::remove_all(second_ / "models");
  auto worker = start();
  ASSERT_TRUE(worker);
  // With no models folder and no setting, the worker is told of none, not of a path that does not
  // exist.
  EXPECT_TRUE(described(*worker)["modelDir"].is_null());
}

TEST_F(OcrWorkerTest, TheChildHoldsOnlyItsStandardStreams) {
  place_script(first_);
  // A descriptor of ours that does not close on exec must still stay out.
  int ours = ::open("/dev/null", O_RDONLY);
  // The descriptor must lie beyond the standard streams. As 0, 1 or 2 it would look like one of
  // the child's own and the test would prove nothing.
  ASSERT_GE(ours, 3);
  // The worker has to start while the descriptor is still open, or there would be nothing to
  // inherit.
  auto worker = start();
  ::close(ours);
  ASSERT_TRUE(worker);
  described(*worker);  // the worker is up and idle
  std::vector<std::string> fds;
  // The entries of this directory are named after the descriptor numbers that the process holds
  // open.
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(worker->pid()) + "/fd")) {
    fds.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified. Sorting as text is enough for the single digits expected here.
  std::sort(fds.begin(), fds.end());
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
}

TEST_F(OcrWorkerTest, TheRequestLineByteForByte) {
  place_script(first_);
  auto worker = start();
  ASSERT_TRUE(worker);
  OcrRequest plain{"fault-echo", "rapidocr", "QUJD", std::nullopt};
  OcrRequest moded{"fault-echo", "pix2text", "QUJD", "text"};
  // Member order, the missing mode and the closing line feed are all part of the expected line. An
  // absent mode is left out, not sent as null.
  EXPECT_EQ(request_line(plain), "{\"clusterId\":\"fault-echo\",\"engine\":\"rapidocr\",\"imageBase64\":\"QUJD\"}\n");
  EXPECT_EQ(request_line(moded),
            "{\"clusterId\":\"fault-echo\",\"engine\":\"pix2text\",\"imageBase64\":\"QUJD\",\"mode\":\"text\"}\n");
  for (const OcrRequest& sent : {plain, moded}) {
    auto reply = worker->round_trip(sent, 20s);
    ASSERT_TRUE(reply.ok()) << reply.error();
    // The echo fault returns the line it received as its text, so this compares what came through
    // the pipe with what was built.
    EXPECT_EQ(std::get<OcrResponse>(reply.value()).text, request_line(sent));
  }
}

// One reply line and the short form that outcome_of should give for it.
struct ReplyCase {
  const char* line;
  const char* outcome;  // "error:<text>", "result:<text>|<latex or (none)>" or "invalid"
};

// Folds a reply into one string so that tables can list outcomes. Absent and empty latex stay
// distinct: "result:t|(none)" against "result:t|". Invalid replies share one word whatever their
// detail, while other failures keep their full message, so an exit is not mistaken for a bad line.
std::string outcome_of(const Result<WorkerResponse>& reply) {
  if (!reply) return reply.error().starts_with("Invalid local OCR response: ") ? "invalid" : reply.error();
  if (auto* error = std::get_if<WorkerError>(&reply.value())) return "error:" + error->error;
  const auto& result = std::get<OcrResponse>(reply.value());
  return "result:" + result.text + "|" + result.latex.value_or("(none)");
}

TEST(OcrReply, FormsInOrderWithRepeatedMembersFittingNeither) {
  // The error form is tried first and needs a string, so a null error falls through to the result
  // form. A repeated member spoils just the form that knows it: two errors still leave a result,
  // and two texts still leave an error. Members that neither form knows are ignored, even when
  // repeated.
  const ReplyCase cases[] = {
      {R"({"error":"boom","clusterId":"c","text":"t"})", "error:boom"},
      {R"({"error":null,"clusterId":"c","text":"t"})", "result:t|(none)"},
      {R"({"clusterId":"c","text":"","latex":null,"score":1})", "result:|(none)"},
      {R"({"clusterId":"c","text":"t","latex":""})", "result:t|"},
      {R"({"clusterId":"c","text":"t"})", "result:t|(none)"},
      {R"(  {"clusterId":"c","text":"t","latex":"x^2"}  )", "result:t|x^2"},
      {R"({"clusterId":"c","text":"a","text":"b"})", "invalid"},
      {R"({"error":"a","error":"b","clusterId":"c","text":"t"})", "result:t|(none)"},
      {R"({"error":"a","text":"b","text":"c"})", "error:a"},
      {R"({"clusterId":"c","text":"t","n":1,"n":2})", "result:t|(none)"},
      {R"({"clusterId":"c","text":"t","latex":1})", "invalid"},
      {R"({"clusterId":5,"text":"t"})", "invalid"},
      {R"({"error":5})", "invalid"},
      {R"(["c","t"])", "invalid"},
      {"", "invalid"},
      {R"({"clusterId":"c","text":"t"} x)", "invalid"},
  };
  for (const ReplyCase& c : cases) {
    // The line feed is added because a worker's reply ends with one; the empty case therefore
    // tests a line with nothing on it.
    EXPECT_EQ(outcome_of(parse_worker_response(std::string(c.line) + "\n")), c.outcome) << c.line;
  }
  // The table hides the detail of invalid replies, so the full message is checked once here.
  EXPECT_EQ(parse_worker_response("{\"error\":1}\n").error(),
            "Invalid local OCR response: data did not match any variant of untagged enum WorkerResponse");
}

TEST_F(OcrWorkerTest, TheStandInsRepliesThroughThePipe) {
  place_script(first_);
  auto worker = start();
  ASSERT_TRUE(worker);
  // One worker serves all these cases, so each also shows that the reply before it, even an
  // invalid one, left the pipe usable.
  const std::pair<const char*, const char*> cases[] = {
      {"fault-error-form", "error:stand-in failure"},
      {"fault-error-null", "result:ok|(none)"},
      {"fault-extra-member", "result:|(none)"},
      {"fault-latex-null", "result:t|(none)"},
      {"fault-latex-empty", "result:t|"},
      {"fault-latex-absent", "result:t|(none)"},
      {"fault-repeated:text", "invalid"},
      {"fault-repeated:error", "result:t|(none)"},
      {"fault-repeated:extra", "result:t|(none)"},
  };
  for (const auto& [id, outcome] : cases) {
    // An invalid reply stops a worker in the command; here each line is judged alone.
    EXPECT_EQ(outcome_of(worker->round_trip(request(id), 20s)), outcome) << id;
  }
  EXPECT_EQ(outcome_of(worker->round_trip(request("fault-empty-line"), 20s)), "invalid");
}

TEST_F(OcrWorkerTest, AReplyOfAMebibyteIsTheLongestThatPasses) {
  place_script(first_);
  auto worker = start();
  ASSERT_TRUE(worker);
  // The number is the length of the whole line, line feed included, so exactly 1048576 bytes must
  // still pass.
  auto longest = worker->round_trip(request("fault-bytes:1048576"), 20s);
  ASSERT_TRUE(longest.ok()) << longest.error();
  // The line is {"clusterId":"fault-bytes:1048576","text":"aa…a"} and its line feed.
  const std::size_t frame = std::string(R"({"clusterId":"fault-bytes:1048576","text":""})").size() + 1;
  // The frame is 45 characters and a line feed, 46 bytes, which leaves 1048530 letters of text.
  EXPECT_EQ(std::get<OcrResponse>(longest.value()).text, std::string(1048576 - frame, 'a'));
  // One byte more is reported as the worker's exit, so this request has to come after the one that
  // passes.
  auto longer = worker->round_trip(request("fault-bytes:1048577"), 20s);
  ASSERT_FALSE(longer.ok());
  EXPECT_EQ(longer.error(), "Local OCR worker exited");
}

TEST_F(OcrWorkerTest, TextThatIsNotUtf8EndsTheReader) {
  place_script(first_);
  auto worker = start();
  ASSERT_TRUE(worker);
  // The message is the one for an exit, not the one for an invalid response, so such bytes count
  // as a lost worker and not as bad JSON.
  EXPECT_EQ(worker->round_trip(request("fault-non-utf8"), 20s).error(), "Local OCR worker exited");
}

TEST_F(OcrWorkerTest, TheTextEngineReadsALineOfChineseAndEnglish) {
  place_script(first_);
  auto worker = start();
  ASSERT_TRUE(worker);
  // A printed line, as PNG Base64, drawn by Pillow in Noto Sans CJK.
  const std::string png =
      test::capture({"/usr/bin/python3", "-c",
                     "import base64, io, sys\n"
                     "from PIL import Image, ImageDraw, ImageFont\n"
                     "font = ImageFont.truetype('/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc', 48)\n"
                     "image = Image.new('L', (560, 100), 255)\n"
                     "ImageDraw.Draw(image).text((20, 15), sys.argv[1], font=font, fill=0)\n"
                     "out = io.BytesIO()\n"
                     "image.save(out, 'PNG')\n"
                     "print(base64.b64encode(out.getvalue()).decode(), end='')\n",
                     "手写笔记 Velto"});
  // The script prints at its very end, so a missing font or library leaves no output and is caught
  // here, before an empty image is sent.
  ASSERT_FALSE(png.empty());
  auto reply = worker->round_trip(OcrRequest{"line", "rapidocr", png, "text"}, 60s);
  ASSERT_TRUE(reply.ok()) << reply.error();
  // The text after the check is evaluated just when the check fails, so the error is fetched only
  // if the reply does not hold a result.
  ASSERT_TRUE(std::holds_alternative<OcrResponse>(reply.value())) << std::get<WorkerError>(reply.value()).error;
  EXPECT_EQ(std::get<OcrResponse>(reply.value()).text, "手写笔记 Velto");
  EXPECT_EQ(std::get<OcrResponse>(reply.value()).latex, std::nullopt);
}

// The command's body: which failures keep the worker and which start a new one.
class OcrStateTest : public OcrWorkerTest {
 protected:
  // The worker sits in the second folder, so each start also has to look past an empty first one.
  void SetUp() override {
    OcrWorkerTest::SetUp();
    place_script(second_);
    // Short enough that a three-second sleep times out, without making the tests slow.
    ocr_.reply_limit = 2s;
  }
  // All calls in a test share ocr_, so a worker started by one request is there for the next. An
  // empty round_trip leaves the normal exchange in place; a test can pass its own to inject a
  // failure.
  Result<OcrResponse> ask(const std::string& id, const RoundTrip& round_trip = {}) {
    return run_ocr_request(ocr_, {first_, second_}, request(id), round_trip);
  }
  Result<OcrResponse> ask(const OcrRequest& r) { return run_ocr_request(ocr_, {first_, second_}, r); }
  // Gives -1 when no worker is held. Comparing the values around a request shows whether the
  // process was kept, dropped or replaced.
  int pid() { return ocr_.worker ? ocr_.worker->pid() : -1; }
  LocalOcr ocr_;
};

TEST_F(OcrStateTest, AnErrorFormKeepsTheWorkerEveryOtherFailureReplacesIt) {
  ASSERT_TRUE(ask("fault-echo").ok());
  int kept = pid();
  ASSERT_GT(kept, 0);
  auto failed = ask("fault-error-form");
  EXPECT_EQ(failed.error(), "stand-in failure");
  // The worker answered properly, with an error of its own, so the same process goes on serving.
  EXPECT_EQ(pid(), kept);

  struct Case {
    const char* id;
    const char* message;
  };
  // The three-second sleep exceeds the two-second limit. A null message means that just the start
  // of the error is checked, because the parser's detail follows it.
  const Case cases[] = {
      {"fault-sleep:3", "Local OCR worker timed out"},
      {"fault-exit", "Local OCR worker exited"},
      {"fault-wrong-id", "Mismatched OCR response"},
      {"fault-empty-line", nullptr},
  };
  for (const Case& c : cases) {
    // Each round begins with a request that works, so there is a live worker to lose and a process
    // id to compare with.
    ASSERT_TRUE(ask("fault-echo").ok());
    int before = pid();
    auto reply = ask(c.id);
    ASSERT_FALSE(reply.ok()) << c.id;
    if (c.message)
      EXPECT_EQ(reply.error(), c.message) << c.id;
    else
      EXPECT_TRUE(reply.error().starts_with("Invalid local OCR response: ")) << reply.error();
    // The worker is dropped as part of the failed request, not when the next one arrives.
    EXPECT_EQ(pid(), -1) << c.id;
    ASSERT_TRUE(ask("fault-echo").ok()) << c.id;
    EXPECT_NE(pid(), before) << c.id;
  }
}

TEST_F(OcrStateTest, AWorkerThatStopsReadingTimesOutTheWriteAndIsReplaced) {
  // This request is still answered; the worker stops reading its input afterwards.
  ASSERT_TRUE(ask("fault-stop-reading").ok());
  int stalled = pid();
  auto start = std::chrono::steady_clock::now();
  // Eight mebibytes are far more than a pipe buffers, so the write blocks once the worker no
  // longer reads. A small request would fit in the buffer and would test the wait for a reply
  // instead.
  auto reply = ask(request("big", std::string(8 * 1024 * 1024, 'A')));
  // A loose bound above the two-second limit: it shows that the write gives up, without depending
  // on exact timing.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Local OCR worker timed out");
  ASSERT_TRUE(ask("fault-echo").ok());
  EXPECT_NE(pid(), stalled);
}

TEST_F(OcrStateTest, AnAbnormalEndStopsTheWorkerAndTheNextRequestGetsANewOne) {
  ASSERT_TRUE(ask("fault-echo").ok());
  int before = pid();
  // The exchange is completed before the exception, so the worker is healthy and idle when it is
  // thrown. It still has to go, because the caller cannot tell how far the exchange got.
  RoundTrip throwing = [](OcrWorker& worker, const OcrRequest& r, std::chrono::milliseconds limit) {
    auto ignored = worker.round_trip(r, limit);
    throw std::runtime_error("injected");
    // Control does not get here, but the statement gives the lambda the return type that RoundTrip
    // needs.
    return ignored;
  };
  // The exception reaches the caller, and by then the worker has already been let go.
  EXPECT_THROW(ask("fault-echo", throwing), std::runtime_error);
  EXPECT_EQ(pid(), -1);
  ASSERT_TRUE(ask("fault-echo").ok());
  EXPECT_NE(pid(), before);
}

TEST_F(OcrStateTest, ASecondReplyAnswersTheNextRequest) {
  ASSERT_TRUE(ask("fault-two-replies:next").ok());
  auto next = ask("next");
  ASSERT_TRUE(next.ok()) << next.error();
  // The next request takes the waiting line, whose id matches, so its text is "second" and not a
  // reply of its own. Lines left over are thus not discarded between requests.
  EXPECT_EQ(next->text, "second");
}

// The command through the desktop layer, as the page calls it.
class OcrCommand : public ::testing::Test {
 protected:
  // Builds the real set of commands on a fake desktop with a fresh data folder. No worker is put
  // there, so a test that needs one calls place_worker first.
  void SetUp() override {
    data_dir_ = test::make_temp_dir("velto-ocr-command");
    desktop::AppBuilder builder;
    ASSERT_TRUE(lib::assemble_builder(builder, {"velto"}).ok());
    app_ = std::make_unique<test::FakeApp>(std::move(builder).take_parts(), test::fake_context(), data_dir_.string());
    ASSERT_TRUE(app_->start().ok());
  }
  void TearDown() override {
    // The app holds the worker in its state, so it goes before the folder that the worker's script
    // lies in.
    app_.reset();
    fs::remove_all(data_dir_);
  }
  void place_worker() {
    fs::create_directories(data_dir_ / "sidecar");
    fs::copy_file(stand_in(), data_dir_ / "sidecar" / kWorkerScript);
  }
  // A success gives the bare body and a failure gives the status in front of it, so one string
  // comparison checks both.
  std::string answer(const nlohmann::json& req) {
    desktop::IpcResponse response = app_->invoke("main", "run_local_ocr_cluster", {{"request", req}});
    return response.status == 200 ? response.body : std::to_string(response.status) + " " + response.body;
  }
  // The evaluate member is extra: it is accepted here, and the echoed lines further down show that
  // it is not passed on to the worker.
  static nlohmann::json req(const std::string& id, const std::string& image = "iVBORw0KGgo=") {
    return {{"clusterId", id}, {"engine", "rapidocr"}, {"imageBase64", image}, {"evaluate", true}};
  }
  ScopedEnv faults_{"VELTO_OCR_STANDIN_FAULTS", "1"};
  fs::path data_dir_;
  std::unique_ptr<test::FakeApp> app_;
};

TEST_F(OcrCommand, ChecksItsRequestBeforeAnyWorkerStarts) {
  // An id of 256 bytes is the longest accepted. With no worker in place it gets as far as the
  // "unavailable" error, which shows that it passed the checks.
  const std::string ascii256(256, 'a');
  // This will hold 86 characters of three bytes each. It is refused although it has far fewer than
  // 256 characters, so the limit counts bytes.
  std::string wide;
  for (int i = 0; i < 86; ++i) wide += "\xe5\xad\x97";  // 258 bytes
  const std::string arg = "400 invalid args `request.";
  // The case with both fields empty fixes the order: the id is judged before the image. Unknown
  // engines, unknown modes and missing members fail earlier, while the arguments are decoded, and
  // name the key at fault.
  const std::pair<nlohmann::json, std::string> cases[] = {
      {req(ascii256), "400 Local OCR worker is unavailable"},
      {req(ascii256 + "a"), "400 Invalid OCR cluster ID"},
      {req(wide), "400 Invalid OCR cluster ID"},
      {req(""), "400 Invalid OCR cluster ID"},
      {req("", ""), "400 Invalid OCR cluster ID"},
      {req("c", ""), "400 Invalid OCR image size"},
      {req("c", std::string(8 * 1024 * 1024 + 1, 'A')), "400 Invalid OCR image size"},
      {{{"clusterId", "c"}, {"engine", "tesseract"}, {"imageBase64", "A"}},
       arg + "engine` for command `run_local_ocr_cluster`: unknown variant `tesseract`, expected `rapidocr` or "
             "`pix2text`"},
      {{{"clusterId", "c"}, {"engine", "rapidocr"}, {"imageBase64", "A"}, {"mode", "fast"}},
       arg + "mode` for command `run_local_ocr_cluster`: unknown variant `fast`, expected one of `auto`, `formula`, "
             "`text`"},
      {{{"clusterId", "c"}, {"engine", "rapidocr"}},
       arg + "imageBase64` for command `run_local_ocr_cluster`: command run_local_ocr_cluster missing required key "
             "request.imageBase64"},
  };
  // The request is cut to 80 characters because one of them carries more than eight mebibytes.
  for (const auto& [request, expected] : cases) EXPECT_EQ(answer(request), expected) << request.dump().substr(0, 80);
  // A repeated member is refused before any command sees the call.
  desktop::IpcResponse repeated =
      app_->request({"main", "velto-app://localhost/index.html"}, "POST", "velto-ipc://localhost/run_local_ocr_cluster",
                    R"({"request":{"clusterId":"a","engine":"rapidocr","engine":"pix2text","imageBase64":"A"}})");
  // The call above is sent as raw text because a JSON object built in code holds one value for
  // each key and could not repeat one.
  EXPECT_EQ(repeated.status, 400);
  EXPECT_EQ(repeated.body, "invalid args `request` for command `run_local_ocr_cluster`: duplicate field `engine`");
  EXPECT_EQ(app_->state<LocalOcr>().worker, nullptr);
}

TEST_F(OcrCommand, AnEmptyImageStartsNoWorker) {
  // A worker is within reach here, so the empty state checked below comes from the refused image
  // and not from a missing script.
  place_worker();
  EXPECT_EQ(answer(req("c", "")), "400 Invalid OCR image size");
  EXPECT_EQ(app_->state<LocalOcr>().worker, nullptr);
}

TEST_F(OcrCommand, AnswersWithNullLatexAndTheModeOnlyWhenGiven) {
  place_worker();
  // Null and empty latex both stay in the answer as they are, so the page can tell them apart.
  EXPECT_EQ(answer(req("fault-latex-null")), R"({"clusterId":"fault-latex-null","text":"t","latex":null})");
  EXPECT_EQ(answer(req("fault-latex-empty")), R"({"clusterId":"fault-latex-empty","text":"t","latex":""})");
  nlohmann::json null_mode = req("fault-echo");
  null_mode["mode"] = nullptr;
  nlohmann::json echoed = nlohmann::json::parse(answer(null_mode));
  // A null mode counts as not given, so the worker's line has no mode member at all.
  EXPECT_EQ(echoed["text"], R"({"clusterId":"fault-echo","engine":"rapidocr","imageBase64":"iVBORw0KGgo="})"
                            "\n");
  nlohmann::json text_mode = req("fault-echo");
  text_mode["mode"] = "text";
  EXPECT_EQ(nlohmann::json::parse(answer(text_mode))["text"],
            R"({"clusterId":"fault-echo","engine":"rapidocr","imageBase64":"iVBORw0KGgo=","mode":"text"})"
            "\n");
}

// Whether a process runs the stand-in worker of `folder` (it starts under the request's lock).
bool worker_running(const fs::path& folder) {
  const std::string script = (folder / "sidecar" / kWorkerScript).string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline");
    // The arguments are separated by NUL bytes, which a std::string can hold, so the search still
    // finds the path. Entries that are not processes, or have just ended, read as empty.
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find(script) != std::string::npos) return true;
  }
  return false;
}

TEST_F(OcrCommand, ConcurrentRequestsAreAnsweredOneAfterTheOther) {
  place_worker();
  auto slow = std::async(std::launch::async, [&] {
    return std::make_pair(answer(req("fault-sleep:1")), std::chrono::steady_clock::now());
  });
  // The second request is sent once the first holds the worker, however long that takes.
  for (auto end = std::chrono::steady_clock::now() + 60s; !worker_running(data_dir_);) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the first request started no worker";
    std::this_thread::sleep_for(5ms);
  }
  auto fast = std::async(std::launch::async,
                         [&] { return std::make_pair(answer(req("fault-echo")), std::chrono::steady_clock::now()); });
  auto [slow_body, slow_done] = slow.get();
  auto [fast_body, fast_done] = fast.get();
  // Each answer carries its own request's id, so the replies were not swapped while both calls
  // were under way.
  EXPECT_EQ(nlohmann::json::parse(slow_body)["clusterId"], "fault-sleep:1");
  EXPECT_EQ(nlohmann::json::parse(fast_body)["clusterId"], "fault-echo");
  EXPECT_LE(slow_done, fast_done);
}

}  // namespace
}  // namespace velto::ocr_sidecar
