// Deployment settings. The defaults are compiled into the document at build time (see
// vite.config.ts): the local haulvane-server on loopback, or a production build's cloud
// project and account service. The server chosen on this PC (config/serverChoice.ts, asked of
// the host before the cloud client starts) replaces both for the document's whole life.

/** The cloud project's client settings, as given to the Firebase client. */
export type CloudConfig = {
  apiKey?: string;
  authDomain?: string;
  projectId: string;
  storageBucket?: string;
  messagingSenderId?: string;
  appId?: string;
  measurementId?: string;
  /**
   * "host:port" of a local document store (haulvane-server) that speaks the cloud store's
   * protocol; absent for the real cloud store.
   */
  localStoreHost?: string;
  /** The local document store is reached over TLS (https). */
  localStoreTls?: boolean;
};

declare const __HAULVANE_CLOUD_CONFIG__: CloudConfig;
declare const __HAULVANE_ACCOUNT_SERVICE_URL__: string;

/** The compiled-in settings, in force unless this PC has chosen a server. */
export const builtInCloudConfig: CloudConfig = __HAULVANE_CLOUD_CONFIG__;
export const builtInAccountServiceBaseUrl: string = __HAULVANE_ACCOUNT_SERVICE_URL__.replace(/\/+$/, "");

/** The settings in force (a live binding: importers see a server chosen at start). */
export let cloudConfig: CloudConfig = builtInCloudConfig;

/** Base address of the account service in force, without a trailing "/". */
export let accountServiceBaseUrl: string = builtInAccountServiceBaseUrl;

// A haulvane-server answers the document store, the identity endpoints and the account
// service under one address; its project id is whatever the client names.
const LOCAL_PROJECT_ID = "haulvane-local";

/**
 * Points the document at the haulvane-server at `baseUrl` ("https://host:port" or
 * "http://host:port"), or back at the compiled-in settings for null. Must run before the cloud
 * client is set up: a client cannot be re-pointed once made.
 */
export function pointAtServer(baseUrl: string | null): void {
  if (baseUrl === null) {
    cloudConfig = builtInCloudConfig;
    accountServiceBaseUrl = builtInAccountServiceBaseUrl;
    return;
  }
  const url = new URL(baseUrl);
  const port = url.port || (url.protocol === "https:" ? "443" : "80");
  cloudConfig = {
    projectId: builtInCloudConfig.localStoreHost ? builtInCloudConfig.projectId : LOCAL_PROJECT_ID,
    localStoreHost: `${url.hostname}:${port}`,
    localStoreTls: url.protocol === "https:",
  };
  accountServiceBaseUrl = `${url.protocol}//${url.host}`;
}
