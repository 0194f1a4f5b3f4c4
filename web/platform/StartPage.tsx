// First page of the shell: proves the page boots from the embedded files.
export function StartPage() {
  return (
    <main data-velto-ready="1" style={{ fontFamily: "system-ui, sans-serif", padding: 32 }}>
      <h1>Velto</h1>
      <p>手写工作室正在启动</p>
    </main>
  );
}
