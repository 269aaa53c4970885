// The table package's ES build carries no declarations of its own; they are those of its main entry.
declare module "react-data-table-component/dist/index.es.js" {
  export * from "react-data-table-component";
  export { default } from "react-data-table-component";
}
