// The file chooser's one filter. GIF is offered although ingest counts GIFs as unsupported.
export const PHOTO_FILTER = {
  name: 'Photos & ZIPs',
  extensions: ['jpg', 'jpeg', 'png', 'webp', 'tif', 'tiff', 'bmp', 'gif', 'heic', 'zip'],
};
