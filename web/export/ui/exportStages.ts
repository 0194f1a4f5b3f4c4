// The progress texts both export dialogs show while they run.
export const STAGES = ["准备导出", "生成文件", "开始下载"] as const;
export const PDF_DOWNLOAD_STAGE = "正在从云端下载 PDF…";
export const nextTick = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
