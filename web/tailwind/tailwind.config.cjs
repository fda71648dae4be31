// Tailwind CSS for the receiver console page: the default theme and no
// plugins; the only markup scanned is the page itself.
module.exports = {
  content: {
    relative: true,
    files: ['../../src/index.html'],
  },
  theme: {},
  plugins: [],
};
