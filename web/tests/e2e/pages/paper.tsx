// The paper views over local state, each report logged for the checks.
import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";
import "../../../styles/main.css";
import "./paper.css";
import { MarginPopover } from "../../../canvas/ui/MarginPopover";
import { PaperControls } from "../../../canvas/ui/PaperControls";
import { PaperPanel } from "../../../canvas/ui/PaperPanel";
import { PaperPopover } from "../../../canvas/ui/PaperPopover";
import {
  DEFAULT_PAPER,
  resolvePaper,
  type Artboard,
  type Paper,
  type PaperPatch,
} from "../../../core/paper";
import { GlassFilterHost } from "../../../kit/glass/GlassFilterHost";
import { applyThemeSettings } from "../../../kit/theme/applyTheme";

declare global {
  interface Window {
    paperLog: [string, unknown][];
  }
}
window.paperLog = [];
// undefined becomes null so a removed field stays visible in the log
const log = (source: string, value: unknown) =>
  window.paperLog.push([
    source,
    JSON.parse(JSON.stringify(value ?? null, (_, v: unknown) => (v === undefined ? null : v))),
  ]);

const params = new URLSearchParams(location.search);
applyThemeSettings(document.documentElement, {
  mode: params.get("theme") === "dark" ? "dark" : "light",
  accentColor: "#5A4FD8",
  uiScale: 100,
});

const apply = (paper: Paper, patch: PaperPatch): Paper => {
  const next: Record<string, unknown> = { ...paper, ...patch };
  for (const key of Object.keys(next)) if (next[key] === undefined) delete next[key];
  return next as unknown as Paper;
};

interface BoardDoc {
  id: string;
  paper?: Paper;
  paperOverride?: Paper;
  artboard?: Artboard;
}

function Page() {
  const [global, setGlobal] = useState<Paper>(DEFAULT_PAPER);
  const [bare, setBare] = useState<Paper>(DEFAULT_PAPER);
  const [board, setBoard] = useState<BoardDoc>({
    id: "doc-1",
    paper: { ...DEFAULT_PAPER, pattern: "grid", tone: "sage" },
  });
  const [docMargin, setDocMargin] = useState<number>(400);
  const [globalMargin, setGlobalMargin] = useState<number>(120);
  const boardPaper = resolvePaper(board.paperOverride, board.paper, global);

  return (
    <main className="paper-page">
      <div className="paper-toolbar" data-testid="toolbar">
        <PaperPopover
          target="board"
          showLabel
          paper={boardPaper}
          document={board}
          onPaperChange={(patch) => {
            log("board", patch);
            setBoard(({ paper: _legacy, ...rest }) => ({
              ...rest,
              paperOverride: apply(boardPaper, patch),
            }));
          }}
          onArtboardChange={(artboard) => {
            log("artboard", artboard);
            setBoard((doc) => ({ ...doc, artboard }));
          }}
          onFollowGlobal={() => {
            log("follow-global", null);
            setBoard(({ paper: _legacy, paperOverride: _own, ...rest }) => rest);
          }}
          onMakeGlobal={() => log("make-global", null)}
        />
        <PaperPopover
          target="scratchpad"
          align="end"
          paper={global}
          document={{ id: "doc-2" }}
          onPaperChange={(patch) => log("scratchpad", patch)}
        />
        <MarginPopover
          document={{ readingState: { marginPx: docMargin } }}
          globalMarginPx={globalMargin}
          onChange={(value) => {
            log("doc-margin", value);
            setDocMargin(value);
          }}
        />
        <MarginPopover
          globalMarginPx={globalMargin}
          align="end"
          onChange={(value) => {
            log("global-margin", value);
            setGlobalMargin(value);
          }}
        />
      </div>
      <div className="paper-columns">
        <div className="paper-card lg-modal" data-testid="controls">
          <PaperControls
            paper={bare}
            onChange={(patch) => {
              log("controls", patch);
              setBare((paper) => apply(paper, patch));
            }}
          />
        </div>
        <div className="paper-card lg-modal" data-testid="global-panel">
          <PaperPanel
            target="board"
            paper={global}
            onPaperChange={(patch) => {
              log("global", patch);
              setGlobal((paper) => apply(paper, patch));
            }}
          />
        </div>
      </div>
    </main>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <GlassFilterHost />
    <Page />
  </StrictMode>,
);
