// One pane that throws shows its own error box; the other panes draw on.
import { Component, type ReactNode } from "react";

interface Props {
  readonly children: ReactNode;
  /** A new key (another tab) starts over. */
  readonly resetKey: string;
}

interface State {
  readonly error: Error | null;
  readonly resetKey: string;
}

export class PaneErrorBoundary extends Component<Props, State> {
  override state: State = { error: null, resetKey: this.props.resetKey };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    return props.resetKey === state.resetKey ? null : { error: null, resetKey: props.resetKey };
  }

  override render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="study-pane-message study-pane-error" role="alert">
        <p>此窗格无法显示 · {error.message}</p>
        <button
          type="button"
          className="study-pane-action"
          onClick={() => this.setState({ error: null })}
        >
          重试
        </button>
      </div>
    );
  }
}
