// The window's canvas shortcuts, paste, and the arbiter's pointer listeners.
// Everything outside the canvas layer (zen and clip modes, undo history,
// edit rights, the active tab) comes in through `CanvasKeyEnvironment`.
import { flushWheelCommit } from "../../pen-tools/model/wheelCommit";
import type { CanvasCommands, CanvasInteraction } from "./interactionContext";

export interface CanvasKeyEnvironment {
  readonly zen?: { active(): boolean; toggle(): void; leave(): void };
  readonly clipMode?: { active(): boolean; leave(): void };
  /** There is an active tab (zen mode toggles only then). */
  hasActiveTab?(): boolean;
  /** The default target of the active tab (for an open PDF, its current page). */
  defaultTarget?(): string | undefined;
  /** The user may edit the target's surface. */
  mayEdit?(targetId: string): boolean;
  canUndo?(targetId: string): boolean;
  canRedo?(targetId: string): boolean;
  undo?(targetId: string): void;
  redo?(targetId: string): void;
  mathAutoEval?(): boolean;
}

const TYPING =
  'input, textarea, select, [contenteditable]:not([contenteditable="false"]), [role="textbox"]';
const MODAL = 'dialog[open], [aria-modal="true"]';
const TAB_KEEPERS =
  ".vel-selection-toolbar, [data-pane-header], [data-resource-popover], [data-companion-notes-header]";
const CUT_KEEPERS =
  '[data-block-document], [data-web-pane], iframe, frame, [contenteditable]:not([contenteditable="false"])';
const BUTTON_OR_LINK = "button, a[href], [role='button'], [role='link']";

const asElement = (target: EventTarget | null | undefined): Element | null =>
  target && typeof target === "object" && "closest" in target ? (target as Element) : null;

function typingOrModal(event: Event, doc: Document): boolean {
  const focused = doc.activeElement;
  if (asElement(event.target)?.closest(TYPING) || focused?.closest(TYPING)) return true;
  return doc.querySelector(MODAL) !== null;
}

function textSelected(doc: Document): boolean {
  const selection = doc.getSelection?.();
  return !!selection && !selection.isCollapsed && selection.toString().length > 0;
}

function pathHas(event: Event, selector: string): boolean {
  for (const node of event.composedPath()) if (asElement(node)?.matches?.(selector)) return true;
  return false;
}

/** Installs the listeners on `win`; returns their removal. */
export function installCanvasWindowListeners(
  win: Window,
  interaction: CanvasInteraction,
  env: CanvasKeyEnvironment = {},
): () => void {
  const doc = win.document;

  const commandTarget = (activateLazy: boolean): string | undefined => {
    const active = interaction.getActiveTarget();
    if (interaction.hasTarget(active)) {
      if (activateLazy && !interaction.commandsFor(active)) interaction.activateLazy(active);
      return active;
    }
    return env.defaultTarget?.();
  };
  const editable = (target: string, commands: CanvasCommands | undefined) =>
    commands !== undefined && !commands.readOnly() && (env.mayEdit?.(target) ?? true);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.isComposing || typingOrModal(event, doc)) return;
    const mod = event.ctrlKey || event.metaKey;
    const key = event.key;
    const lower = key.length === 1 ? key.toLowerCase() : key;
    const lazyFirst = !mod && (lower === "t" || key === "=");
    const target = commandTarget(lazyFirst);
    const commands = target ? interaction.commandsFor(target) : undefined;
    const done = (handled: boolean | void) => {
      if (handled !== false) event.preventDefault();
    };

    if (key === "Tab") {
      if (
        env.zen &&
        (env.hasActiveTab?.() ?? true) &&
        !event.shiftKey &&
        !mod &&
        !event.repeat &&
        !(commands?.holdsTab?.() ?? false) &&
        !asElement(event.target)?.closest(TAB_KEEPERS)
      ) {
        env.zen.toggle();
        event.preventDefault();
      }
      return;
    }
    if (key === "Escape") {
      if (env.zen?.active()) env.zen.leave();
      else if (env.clipMode?.active()) env.clipMode.leave();
      else if (commands) done(commands.clear());
      return;
    }
    if (key === " ") {
      if (commands && !asElement(event.target)?.closest(BUTTON_OR_LINK)) {
        interaction.setSpaceHeld(true);
        event.preventDefault();
      }
      return;
    }
    if (!target || !commands) return;

    if (mod && (lower === "z" || lower === "y")) {
      if (!editable(target, commands)) return;
      // A pending wheel transform is one step of its own, before the undo sees the history.
      flushWheelCommit();
      if (lower === "y" || event.shiftKey) {
        if (env.canRedo?.(target)) {
          env.redo?.(target);
          event.preventDefault();
        }
      } else if (env.canUndo?.(target)) {
        env.undo?.(target);
        event.preventDefault();
      }
      return;
    }
    if (mod && lower === "c") {
      if (!textSelected(doc)) done(commands.copy());
      return;
    }
    if (mod && lower === "x") {
      if (
        event.shiftKey ||
        event.altKey ||
        event.repeat ||
        event.defaultPrevented ||
        !editable(target, commands) ||
        textSelected(doc) ||
        pathHas(event, CUT_KEEPERS) ||
        doc.activeElement?.closest(CUT_KEEPERS)
      ) {
        return;
      }
      done(commands.cut());
      return;
    }
    if (mod && lower === "d") {
      if (editable(target, commands)) done(commands.duplicate());
      return;
    }
    if (key === "Delete") {
      if (!mod && editable(target, commands)) done(commands.remove());
      return;
    }
    if (lower === "t") {
      if (!mod && !event.repeat && editable(target, commands)) done(commands.note());
      return;
    }
    if (key === "=") {
      if (!mod && !event.repeat && editable(target, commands) && env.mathAutoEval?.()) {
        done(commands.mathNote());
      }
    }
  };

  const onKeyUp = (event: KeyboardEvent) => {
    if (event.key === " ") interaction.setSpaceHeld(false);
  };

  const onPaste = (event: ClipboardEvent) => {
    if (typingOrModal(event, doc)) return;
    const target = commandTarget(true);
    const commands = target ? interaction.commandsFor(target) : undefined;
    if (!commands || commands.readOnly()) return;
    commands.paste(event.clipboardData);
    event.preventDefault();
  };

  const onPointer = (event: PointerEvent) =>
    interaction.palm.observe(event, interaction.clock.now());
  const onBlur = (event: Event) => {
    // Element blurs pass the window's capture phase too; only the window's own counts.
    if (asElement(event.target)) return;
    interaction.setSpaceHeld(false);
    interaction.palm.reset();
  };

  const pointerTypes = ["pointerdown", "pointermove", "pointerup", "pointercancel"] as const;
  win.addEventListener("keydown", onKeyDown);
  win.addEventListener("keyup", onKeyUp);
  win.addEventListener("paste", onPaste);
  win.addEventListener("blur", onBlur, { capture: true });
  for (const type of pointerTypes) win.addEventListener(type, onPointer, { capture: true });
  return () => {
    win.removeEventListener("keydown", onKeyDown);
    win.removeEventListener("keyup", onKeyUp);
    win.removeEventListener("paste", onPaste);
    win.removeEventListener("blur", onBlur, { capture: true });
    for (const type of pointerTypes) win.removeEventListener(type, onPointer, { capture: true });
  };
}
