// Deployment settings compiled into the document at build time (see vite.config.ts). The
// defaults name the local haulvane-server on loopback; a production build passes the cloud
// project's settings and the account service's address through the build's environment.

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
};

declare const __HAULVANE_CLOUD_CONFIG__: CloudConfig;
declare const __HAULVANE_ACCOUNT_SERVICE_URL__: string;
declare const __HAULVANE_VERSION__: string;

/** The application's version, the same as its package's (from the CMake project). */
export const applicationVersion: string = __HAULVANE_VERSION__;

export const cloudConfig: CloudConfig = __HAULVANE_CLOUD_CONFIG__;

/** Base address of the account service, without a trailing "/". */
export const accountServiceBaseUrl: string = __HAULVANE_ACCOUNT_SERVICE_URL__.replace(/\/+$/, "");
