// The WebDAV connection form of "外部云盘": tests the connection through the
// sync server and saves it.
import { useState } from "react";
import { driveErrorText } from "../model/driveWording";
import { createWebdavConnection } from "../model/integrations";
import { settingsNow, type Connection } from "./driveDialogParts";

const LABEL_MAX = 120;
const URL_MAX = 2048;
const USER_MAX = 512;
const PASSWORD_MAX = 2048;

export function WebdavForm(props: {
  readonly busy: boolean;
  readonly canCancel: boolean;
  readonly onCancel: () => void;
  readonly onSaved: (c: Connection) => void;
  readonly onBusy: (busy: boolean) => void;
}) {
  const [label, setLabel] = useState("");
  const [baseUrl, setBaseUrl] = useState("");
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [testing, setTesting] = useState(false);
  const save = async () => {
    const connection = {
      label: label.trim(),
      base_url: baseUrl.trim(),
      username: username.trim(),
      password,
    };
    if (!connection.label || !connection.base_url) {
      setError("请输入名称及服务器地址。");
      return;
    }
    setError(null);
    setTesting(true);
    props.onBusy(true);
    try {
      const saved = await createWebdavConnection(settingsNow(), connection);
      props.onSaved({ id: saved.id, label: saved.label ?? connection.label });
    } catch (e) {
      setError(driveErrorText(e, "无法保存 WebDAV 连接。"));
    } finally {
      setTesting(false);
      props.onBusy(false);
    }
  };
  return (
    <form
      className="drive-form"
      onSubmit={(event) => {
        event.preventDefault();
        void save();
      }}
    >
      <label>
        名称
        <input
          value={label}
          maxLength={LABEL_MAX}
          placeholder="家庭 NAS / OpenList"
          onChange={(e) => setLabel(e.target.value)}
        />
      </label>
      <label>
        服务器地址
        <input
          type="url"
          value={baseUrl}
          maxLength={URL_MAX}
          placeholder="https://nas.example.com/dav"
          onChange={(e) => setBaseUrl(e.target.value)}
        />
      </label>
      <label>
        用户名
        <input
          value={username}
          maxLength={USER_MAX}
          autoComplete="username"
          onChange={(e) => setUsername(e.target.value)}
        />
      </label>
      <label>
        密码
        <input
          type="password"
          value={password}
          maxLength={PASSWORD_MAX}
          autoComplete="current-password"
          onChange={(e) => setPassword(e.target.value)}
        />
      </label>
      {error ? <p role="alert">{error}</p> : null}
      <div className="drive-actions">
        <button type="submit" disabled={props.busy}>
          {testing ? "测试连接中…" : "测试并保存"}
        </button>
        {props.canCancel ? (
          <button type="button" disabled={props.busy} onClick={props.onCancel}>
            取消
          </button>
        ) : null}
      </div>
    </form>
  );
}
