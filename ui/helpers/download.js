// Saving a value as a JSON file through a temporary download link.

export function downloadJson(value, fileName) {
    const json = JSON.stringify(value, null, 2);
    const url = URL.createObjectURL(new Blob([json], { type: 'application/json' }));
    const link = document.createElement('a');
    link.href = url;
    link.download = fileName;
    document.body.appendChild(link);
    link.click();
    link.remove();
    URL.revokeObjectURL(url);
}
