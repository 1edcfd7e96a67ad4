// The form dialog's frame: a modal dialog element with its heading row and footer. The seven
// forms come with the form dialog view.
import { useEffect, useRef } from 'react';
import { X } from 'lucide-react';

export default function FormDialog({ t, onClose }) {
  const dialog = useRef(null);
  useEffect(() => {
    const element = dialog.current;
    if (element && !element.open) element.showModal();
  }, []);
  return (
    <dialog
      ref={dialog}
      className="modal"
      aria-labelledby="dialog-title"
      onCancel={(event) => {
        event.preventDefault();
        onClose();
      }}
    >
      <form method="dialog" onSubmit={(event) => event.preventDefault()}>
        <div className="modal-heading">
          <h2 id="dialog-title" />
          <button type="button" className="icon-button" aria-label={t('关闭', 'Close')} onClick={onClose}>
            <X size={18} aria-hidden="true" />
          </button>
        </div>
        <div className="modal-body" />
        <div className="modal-footer">
          <button type="button" className="button" onClick={onClose}>
            {t('取消', 'Cancel')}
          </button>
        </div>
      </form>
    </dialog>
  );
}
