// The panes of `image` and `video` resources.
import { registerPaneKind } from "../../workspace/ui/paneRegistry";
import { ImagePane } from "./ImagePane";
import { VideoPane } from "./VideoPane";

export function registerMediaPanes(): () => void {
  const image = registerPaneKind("image", { Pane: ImagePane });
  const video = registerPaneKind("video", { Pane: VideoPane });
  return () => {
    image();
    video();
  };
}
